// The workers: one io_context per hardware thread, each run by a thread of its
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

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "listener/listen_and_serve.h"
#include "listener/worker_acceptor.h"

namespace dirserve::listener {

class AcceptCoordinator;

class Workers {
 public:
  // Starts the workers accepting on the non-blocking `listen_fd` of
  // `protocol`, which stays the caller's. `count` 0 means one per hardware
  // thread this process may use, as many of them as leave a quarter of the
  // soft descriptor limit free for connections (at least one). Fewer start
  // when descriptors or threads run out; throws std::system_error when not
  // even one can.
  Workers(int listen_fd, const asio::ip::tcp& protocol, AcceptCoordinator& coordinator,
          const ConnectionCallback& on_connection, std::size_t count = 0);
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
    // One thread runs it, and other threads reach it only by posting: its reactor needs no
    // lock around each socket's operations (the scheduler keeps its lock for those posts).
    asio::io_context context{ASIO_CONCURRENCY_HINT_UNSAFE_IO};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::optional<WorkerAcceptor> acceptor;  // released before the context goes
    ConnectionCount held{0};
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
