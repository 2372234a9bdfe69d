// ReadinessWait: waiting for a socket to become readable without touching its
// registration with the thread's reactor, and a listening socket registered so
// that a new connection wakes one waiting worker rather than all of them.
//
// The reactor registers every socket once, edge-triggered. Its own readiness
// wait re-arms the registration (one epoll_ctl) each time, because it cannot
// know whether the edge for bytes already there was reported while nobody
// waited. The callers here can: a wait starts only right after a read or an
// accept found nothing (or before the socket was ever registered, when
// registering reports what is already there), in the same handler, with no
// reactor poll in between, so anything arriving later makes a new edge. A read
// that took less than it asked for is not enough: the end of the stream may be
// still there, reported by the same edge as the bytes before it. The wait is
// only queued: no system call.
//
// Reaches inside Asio's epoll reactor (its operation type and per-descriptor
// data): written for the version this project builds with, checked below.
#pragma once

#include <system_error>

#include <asio/ip/tcp.hpp>
#include <asio/version.hpp>

#if ASIO_VERSION != 102201 || !defined(ASIO_HAS_EPOLL) || defined(ASIO_HAS_IO_URING_AS_DEFAULT)
#error "ReadinessWait is written against Asio 1.22.1's epoll reactor; review it for this version"
#endif

#include <asio/detail/reactor_op.hpp>

namespace dirserve::listener {

class ReadinessWait : private asio::detail::reactor_op {
 public:
  // `ready(wait, error)` runs on the socket's thread once it is readable (or failed, or the
  // wait was cancelled); with `run` false the io_context is going away unrun and the callback
  // only frees what it owns.
  using Callback = void (*)(ReadinessWait& wait, std::error_code error, bool run);
  explicit ReadinessWait(Callback ready);
  ReadinessWait(const ReadinessWait&) = delete;
  ReadinessWait& operator=(const ReadinessWait&) = delete;

  // Waits for `socket` (open, on this thread's io_context) to be readable. A read or accept
  // on it must have just found nothing, in this same handler. One wait at a time; this object
  // must live until the callback ran.
  void Start(asio::ip::tcp::socket& socket);

 private:
  static status Perform(asio::detail::reactor_op* base);
  static void Complete(void* owner, asio::detail::scheduler_operation* base,
                       const std::error_code& error, std::size_t bytes);

  Callback ready_;
  bool starting_ = false;
};

// Registers the listening socket `socket` (open, on this thread's io_context) so that a new
// connection wakes one of the threads waiting for it; other threads see it when they next
// poll. Waits on it must then go through ReadinessWait (the reactor's own wait would try to
// re-arm it and fail). False, with the registration as it was, where the kernel lacks this.
bool RegisterExclusive(asio::ip::tcp::socket& socket);

}  // namespace dirserve::listener
