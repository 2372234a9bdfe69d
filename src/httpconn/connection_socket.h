// The socket of one connection. An accepted descriptor is used as it is and
// registered with its thread's reactor only when the connection first has to
// wait for readiness: a connection answered without waiting (the request was
// there when it was accepted, the reply fitted the send buffer) costs neither
// the registration nor its removal.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace dirserve::httpconn {

class ConnectionSocket {
 public:
  // `fd` is a connected, non-blocking socket of `protocol`, owned from now on.
  ConnectionSocket(asio::io_context& context, const asio::ip::tcp& protocol, int fd);
  // A socket registered already; unless `non_blocking`, its mode is left as it is until a
  // sendfile needs it.
  explicit ConnectionSocket(asio::ip::tcp::socket socket, bool non_blocking = false);
  ConnectionSocket(ConnectionSocket&& other) noexcept;
  ConnectionSocket& operator=(ConnectionSocket&&) = delete;
  ConnectionSocket(const ConnectionSocket&) = delete;
  ConnectionSocket& operator=(const ConnectionSocket&) = delete;
  ~ConnectionSocket() { Close(); }

  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  asio::any_io_executor Executor() { return socket_.get_executor(); }

  // The socket to wait on, registered on first use; null (and the socket closed) when the
  // reactor refuses it.
  asio::ip::tcp::socket* Waitable();
  // Whether the reactor knows the socket already; registering it reports bytes already there.
  bool Registered() const { return registered_; }
  // Gives the registered socket up (after Waitable() succeeded); this object is then closed.
  asio::ip::tcp::socket TakeRegistered();
  bool NonBlocking() const { return non_blocking_; }
  // Switches the socket to non-blocking mode once; false when that failed.
  bool MakeNonBlocking();

  void ShutdownSend();
  void Close();

 private:
  asio::ip::tcp::socket socket_;
  asio::ip::tcp protocol_;
  int fd_;
  bool registered_;
  bool non_blocking_;
};

}  // namespace dirserve::httpconn
