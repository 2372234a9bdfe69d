// One worker's share of accepting: it watches the listening socket on its own
// loop and, when a connection waits, takes it and starts serving it right
// there, on its own thread. A new connection wakes one waiting worker, not
// every one.
#pragma once

#include <functional>
#include <memory>

#include "listener/listen_and_serve.h"
#include "runtime/connection_count.h"
#include "runtime/event_loop.h"
#include "runtime/watch.h"

namespace dirserve::listener {

class AcceptCoordinator;

class WorkerAcceptor {
 public:
  // `listen_fd` is the non-blocking listening socket, shared by every worker
  // and owned by the caller. `place` takes each connection accepted (on this
  // worker's thread): it counts it with the worker it chooses and has it served there.
  WorkerAcceptor(runtime::EventLoop& loop, int listen_fd, AcceptCoordinator& coordinator,
                 const ConnectionCallback& on_connection, std::function<void(int fd)> place);
  WorkerAcceptor(const WorkerAcceptor&) = delete;
  WorkerAcceptor& operator=(const WorkerAcceptor&) = delete;
  ~WorkerAcceptor();  // after the worker's loop has stopped and dropped what it queued

  // On the worker's thread: takes the pending connections, then waits for
  // more, until accepting is paused or fails.
  void Accept();

  // On the worker's thread: serves the connected socket `fd`, taking ownership of it, counted
  // already with this worker (by whoever chose it).
  void ServeCounted(int fd);

 private:
  static void Ready(runtime::Runnable& self, bool run);
  static void Again(runtime::Runnable& self, bool run);
  void WaitForConnection();

  runtime::EventLoop& loop_;
  runtime::Watch listening_;
  // What the listening socket's readiness queues, and the come-back after a full batch.
  struct Entry : runtime::Runnable {
    Entry(Fn fn, WorkerAcceptor& a) : Runnable(fn), acceptor(a) {}
    WorkerAcceptor& acceptor;
  };
  Entry ready_{&Ready, *this};
  Entry again_{&Again, *this};
  const int listen_fd_;
  AcceptCoordinator& coordinator_;
  const ConnectionCallback& on_connection_;
  bool waiting_ = false;
  bool again_queued_ = false;
  std::function<void(int fd)> place_;
};

}  // namespace dirserve::listener
