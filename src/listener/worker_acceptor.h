// One worker's share of accepting: it watches the listening socket in its own
// io_context and, when a connection waits, takes it and starts serving it
// right there, on its own thread. A new connection wakes one waiting worker,
// not every one.
#pragma once

#include <functional>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "listener/connection_count.h"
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
  // ownership of it; counted among this worker's connections.
  void Serve(int fd);
  // The same for a connection counted already (by whoever chose this worker for it).
  void ServeCounted(int fd);

  // Before the worker's thread starts: the count of this worker's connections, and where a
  // connection it accepts goes (`place`, on this thread: it counts the connection with the
  // worker it chooses and has it served there). Without them it serves what it accepts.
  void CountIn(ConnectionCount* held) { held_ = held; }
  void PlaceWith(std::function<void(int fd)> place);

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
  ConnectionCount* held_ = nullptr;
  std::function<void(int fd)> place_;
};

}  // namespace dirserve::listener
