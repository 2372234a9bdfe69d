// The peer's address text for fault lines: an IPv4 peer on an IPv6 socket is
// shown as IPv4.
#include <sys/socket.h>

#include <cstring>

#include "httpconn/connection_io.h"
#include "listener/address_text.h"

namespace dirserve::httpconn {

std::string ConnectionIo::PeerAddress() const {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (socket_.Fd() < 0 ||
      ::getpeername(socket_.Fd(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return {};
  }
  asio::ip::tcp::endpoint ep;
  if (length > ep.capacity()) {
    return {};
  }
  std::memcpy(ep.data(), &peer, length);
  ep.resize(length);
  asio::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  return listener::JoinHostPort(a.to_string(), ep.port());
}

}  // namespace dirserve::httpconn
