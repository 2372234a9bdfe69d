// The workers: one event loop per hardware thread, each run by a thread of its
// own, each accepting on the shared listening socket by itself. A worker serves
// what it accepts unless it holds clearly more connections than another, which
// then serves it; either way a connection lives its whole life on one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "listener/listen_and_serve.h"
#include "listener/worker_acceptor.h"
#include "runtime/connection_count.h"
#include "runtime/event_loop.h"

namespace dirserve::listener {

class AcceptCoordinator;

class Workers {
 public:
  // Starts the workers accepting on the non-blocking `listen_fd`, which
  // stays the caller's. `count` 0 means one per hardware
  // thread this process may use, as many of them as leave a quarter of the
  // soft descriptor limit free for connections (at least one). Fewer start
  // when descriptors or threads run out; throws std::system_error when not
  // even one can.
  Workers(int listen_fd, AcceptCoordinator& coordinator, const ConnectionCallback& on_connection,
          std::size_t count = 0);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();  // stops every worker and joins its thread

  // Takes ownership of the connected socket `fd`, accepted on another thread,
  // and serves it on one of the workers.
  void HandOff(int fd);

  // After a pause: every worker takes what waits and watches the listening
  // socket again.
  void ResumeAccepting();

  std::size_t Count() const { return workers_.size(); }

 private:
  struct Worker {
    // One thread runs it; other threads reach it only through its posted calls.
    runtime::EventLoop loop;
    std::optional<WorkerAcceptor> acceptor;  // released before the loop goes
    runtime::ConnectionCount held{0};
    std::thread thread;
  };
  // Serves `fd`, accepted by worker `from` (on its thread), there, or on the worker that holds
  // the fewest connections when `from` holds clearly more.
  void Place(std::size_t from, int fd);

  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> running_{0};  // the workers whose threads run, in workers_ order
  std::size_t next_hand_off_ = 0;
};

// The hardware threads this process may run on.
std::size_t UsableCpuCount();

}  // namespace dirserve::listener
