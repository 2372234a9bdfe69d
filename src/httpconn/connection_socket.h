// The socket of one connection. An accepted descriptor is used as it is and
// registered with its thread's loop only when the connection first has to
// wait for readiness: a connection answered without waiting (the request was
// there when it was accepted, the reply fitted the send buffer) costs neither
// the registration nor its removal. Once registered it stays so until it is
// closed; the registration points at this object, which therefore never moves.
#pragma once

#include "runtime/watch.h"

namespace dirserve::httpconn {

class ConnectionSocket {
 public:
  // `fd` is a connected socket, owned from now on; unless `non_blocking`, its mode is left as
  // it is until a sendfile needs it (reads and sends ask not to block per call).
  explicit ConnectionSocket(int fd, bool non_blocking = true)
      : fd_(fd), non_blocking_(non_blocking) {}
  ConnectionSocket(const ConnectionSocket&) = delete;
  ConnectionSocket& operator=(const ConnectionSocket&) = delete;
  ~ConnectionSocket() { Close(); }

  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

  // The registration to wait on, made with this thread's loop on first use; null (and the socket
  // closed) when epoll refuses it.
  runtime::Watch* Waitable();
  // Gives the descriptor up, its registration removed; this object is then closed.
  int Release();
  // Switches the socket to non-blocking mode once; false when that failed.
  bool MakeNonBlocking();

  void ShutdownSend();
  void Close();

 private:
  runtime::Watch watch_;
  int fd_;
  bool non_blocking_;
};

}  // namespace dirserve::httpconn
