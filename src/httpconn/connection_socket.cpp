// Lazy registration of a connection's socket with the reactor.
#include "httpconn/connection_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace dirserve::httpconn {

ConnectionSocket::ConnectionSocket(asio::io_context& context, const asio::ip::tcp& protocol, int fd)
    : socket_(context), protocol_(protocol), fd_(fd), registered_(false), non_blocking_(true) {}

// The v4 protocol is only a filler: with registered_ true, Waitable() never reaches the assign
// that reads it.
ConnectionSocket::ConnectionSocket(asio::ip::tcp::socket socket, bool non_blocking)
    : socket_(std::move(socket)),
      protocol_(asio::ip::tcp::v4()),
      fd_(socket_.is_open() ? socket_.native_handle() : -1),
      registered_(true),
      non_blocking_(non_blocking) {}

// Leaving -1 behind makes the source's destructor a no-op, so the descriptor has one owner.
ConnectionSocket::ConnectionSocket(ConnectionSocket&& other) noexcept
    : socket_(std::move(other.socket_)),
      protocol_(other.protocol_),
      fd_(std::exchange(other.fd_, -1)),
      registered_(other.registered_),
      non_blocking_(other.non_blocking_) {}

asio::ip::tcp::socket* ConnectionSocket::Waitable() {
  if (fd_ < 0) {
    return nullptr;
  }
  if (!registered_) {
    std::error_code ec;
    socket_.assign(protocol_, fd_, ec);
    if (ec) {
      // registered_ is still false here, so Close() closes the raw descriptor, which socket_ did
      // not take over.
      Close();
      return nullptr;
    }
    registered_ = true;
  }
  return &socket_;
}

asio::ip::tcp::socket ConnectionSocket::TakeRegistered() {
  // Needs a registered socket; before that socket_ is empty and the descriptor would be lost.
  fd_ = -1;
  return std::move(socket_);
}

bool ConnectionSocket::MakeNonBlocking() {
  if (non_blocking_) {
    return true;
  }
  // Reads the current flags first so that adding O_NONBLOCK keeps the others.
  const int flags = ::fcntl(fd_, F_GETFL);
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
  // Once registered, the close goes through asio, which also cancels pending waits and deregisters
  // the descriptor.
  if (registered_) {
    std::error_code ignored;
    socket_.close(ignored);
  } else {
    ::close(fd_);
  }
  // A repeated Close(), such as the destructor's, must not hit a reused descriptor number.
  fd_ = -1;
}

}  // namespace dirserve::httpconn
