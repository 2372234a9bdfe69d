// Address texts: joining host and port, and the text of a socket address.
#include "listener/address_text.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace dirserve::listener {

std::string JoinHostPort(std::string_view host, std::uint16_t port) {
  std::string text;
  // Appended piece by piece, not "[" + string: g++ 12 at -O3 misreads that form as an
  // overlapping copy and the release build fails.
  if (host.find(':') != std::string_view::npos) {
    text += '[';
    text += host;
    text += ']';
  } else {
    text += host;
  }
  text += ':';
  text += std::to_string(port);
  return text;
}

std::string AddressText(const sockaddr* address, bool empty_host) {
  char buffer[INET6_ADDRSTRLEN] = "";
  std::string host;
  std::uint16_t port = 0;
  if (address->sa_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &sin->sin_addr, buffer, sizeof buffer);
    host = buffer;
    port = ntohs(sin->sin_port);
  } else if (address->sa_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &sin6->sin6_addr, buffer, sizeof buffer);
    host = buffer;
    if (sin6->sin6_scope_id != 0) {
      char zone[IF_NAMESIZE] = "";
      host += '%';
      host += ::if_indextoname(sin6->sin6_scope_id, zone) != nullptr
                  ? std::string(zone)
                  : std::to_string(sin6->sin6_scope_id);
    }
    port = ntohs(sin6->sin6_port);
  }
  return JoinHostPort(empty_host ? std::string_view() : host, port);
}

}  // namespace dirserve::listener
