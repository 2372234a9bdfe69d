// The accepting workers: every worker thread (runtime/worker_threads.h)
// accepts on the shared listening socket by itself and serves what it accepts
// unless it holds clearly more connections than another, which then serves
// it; a connection accepted on the owning thread during a back-off is handed
// to the workers in turn.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "listener/listen_and_serve.h"
#include "listener/worker_acceptor.h"
#include "runtime/worker_threads.h"

namespace dirserve::listener {

class AcceptCoordinator;

class Workers {
 public:
  // Starts the workers accepting on the non-blocking `listen_fd`, which stays the caller's.
  // `count` as for runtime::WorkerThreads; throws std::system_error when not even one worker
  // can start.
  Workers(int listen_fd, AcceptCoordinator& coordinator, const ConnectionCallback& on_connection,
          std::size_t count = 0);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();  // stops every worker and joins its thread

  // Takes ownership of the connected socket `fd`, accepted on another thread, and serves it on
  // one of the workers.
  void HandOff(int fd);

  // After a pause: every worker takes what waits and watches the listening socket again.
  void ResumeAccepting();

  std::size_t Count() const { return threads_.Count(); }

 private:
  // Serves `fd`, accepted by worker `from` (on its thread), there or on the worker chosen.
  void Place(std::size_t from, int fd);
  void ServeOn(std::size_t worker, int fd);

  // Made before the threads, which use them as soon as they run (each worker's acceptor is in
  // place before its thread starts, in room reserved first); released after the threads have
  // stopped and before their loops go.
  std::vector<std::unique_ptr<WorkerAcceptor>> acceptors_;
  runtime::WorkerThreads threads_;
};

}  // namespace dirserve::listener
