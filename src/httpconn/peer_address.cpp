// The peer's address text for fault lines: an IPv4 peer on an IPv6 socket is
// shown as IPv4.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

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
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return listener::JoinHostPort(text, ntohs(v4.sin_port));
  }
  if (peer.ss_family != AF_INET6) {
    return {};
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    return listener::JoinHostPort(text, ntohs(v6.sin6_port));
  }
  ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  std::string host = text;
  if (v6.sin6_scope_id != 0) {
    // A scoped address names its interface, as the address text of the listener does.
    char name[IF_NAMESIZE] = {};
    const bool link_local = IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr) != 0;
    host += '%';
    if (link_local && ::if_indextoname(v6.sin6_scope_id, name) != nullptr) {
      host += name;
    } else {
      host += std::to_string(v6.sin6_scope_id);
    }
  }
  return listener::JoinHostPort(host, ntohs(v6.sin6_port));
}

}  // namespace dirserve::httpconn
