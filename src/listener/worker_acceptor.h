// One worker's share of accepting: it watches the listening socket in its own
// io_context and, when a connection waits, takes it and starts serving it
// right there, on its own thread.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "listener/listen_and_serve.h"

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

 private:
  void WaitForConnection();

  asio::io_context& context_;
  asio::posix::stream_descriptor listening_;
  const int listen_fd_;
  const asio::ip::tcp protocol_;
  AcceptCoordinator& coordinator_;
  const ConnectionCallback& on_connection_;
  bool waiting_ = false;
};

}  // namespace dirserve::listener
