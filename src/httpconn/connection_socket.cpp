// Lazy registration of a connection's socket with its thread's loop.
#include "httpconn/connection_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace dirserve::httpconn {

// Ties the descriptor to its loop registration: a negative fd_ means closed, which Waitable
// answers with null and ShutdownSend and Close with nothing.
runtime::Watch* ConnectionSocket::Waitable() {
  if (fd_ < 0) {
    return nullptr;
  }
  if (!watch_.Registered() && !watch_.Register(runtime::EventLoop::Here(), fd_)) {
    Close();
    return nullptr;
  }
  return &watch_;
}

int ConnectionSocket::Release() {
  if (watch_.Registered()) {
    watch_.Unregister();
  }
  // Leaving -1 behind turns the destructor's Close into a no-op, so the returned descriptor is the
  // caller's to close.
  return std::exchange(fd_, -1);
}

bool ConnectionSocket::MakeNonBlocking() {
  if (non_blocking_) {
    return true;
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  // F_SETFL replaces the status flags, so O_NONBLOCK is added to those just read.
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
    return false;
  }
  non_blocking_ = true;
  return true;
}

void ConnectionSocket::ShutdownSend() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_WR);
  }
}

void ConnectionSocket::Close() {
  if (fd_ < 0) {
    return;
  }
  ::close(fd_);
  watch_.Closed();
  fd_ = -1;
}

}  // namespace dirserve::httpconn
