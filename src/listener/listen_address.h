// The listen address: an address text resolved to the socket address to bind
// (split by host_port.h, port read by port_number.h, host resolved here).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dirserve::listener {

struct ListenAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool wildcard = false;          // empty host, 0.0.0.0 or ::
  bool ipv4_fallback_ok = false;  // empty host or 0.0.0.0: an IPv4 socket may stand in
  std::string text;               // as error texts show it, e.g. ":8000" or "[::1]:80"

  const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

struct ResolvedAddress {
  std::optional<ListenAddress> address;
  std::string error;  // when there is no address, e.g. "listen tcp: address 99999: invalid port"
};

// An empty address stands for ":http".
ResolvedAddress ResolveListenAddress(std::string_view address);

}  // namespace dirserve::listener
