// One worker's share of accepting: it watches the listening socket in its own
// io_context and, when a connection waits, takes it and starts serving it
// right there, on its own thread. A new connection wakes one waiting worker,
// not every one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "listener/listen_and_serve.h"
#include "listener/readiness_wait.h"

namespace dirserve::listener {

class AcceptCoordinator;

class WorkerAcceptor {
 public:
  // `listen_fd` is the non-blocking listening socket, shared by every worker
  // and owned by the caller.
  WorkerAcceptor(asio::io_context& context, int listen_fd, const asio::ip::tcp& protocol,
                 AcceptCoordinator& coordinator, const ConnectionCallback& on_connection);
  WorkerAcceptor(const WorkerAcceptor&) = delete;
  WorkerAcceptor& operator=(const WorkerAcceptor&) = delete;
  ~WorkerAcceptor();  // after the worker's thread has stopped

  // On the worker's thread: takes the pending connections, then waits for
  // more, until accepting is paused or fails.
  void Accept();

  // On the worker's thread: serves the connected socket `fd`, taking
  // ownership of it.
  void Serve(int fd);

  // On the worker's thread: of the connections one call of Accept takes, this worker serves
  // one in `workers` and gives the others to `give` (which serves them on the other workers),
  // so that connections arriving together spread over the workers instead of all staying with
  // whichever woke first.
  void ShareWith(std::size_t workers, std::function<void(int fd)> give);

 private:
  struct Wait;
  void WaitForConnection();

  asio::io_context& context_;
  asio::ip::tcp::socket listening_;
  // Queued with the reactor while waiting_; left to the io_context, which frees it, when this
  // goes first.
  std::unique_ptr<Wait> wait_;
  const int listen_fd_;
  const asio::ip::tcp protocol_;
  AcceptCoordinator& coordinator_;
  const ConnectionCallback& on_connection_;
  bool waiting_ = false;
  std::size_t share_among_ = 1;
  std::function<void(int fd)> give_;
};

}  // namespace dirserve::listener
