// The listen address: splitting host and port, reading the port, resolving
// the host, and the host:port form used in error texts. The splitting and
// port rules are pure; service and host lookups go through the system.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dirserve::listener {

struct HostPort {
  std::string_view host;
  std::string_view port;
  // Why the address could not be split ("missing port in address", ...);
  // empty when it could.
  std::string_view failure;
};

// Splits at the last colon: "host:port", ":port" or "[ipv6]:port".
HostPort SplitHostPort(std::string_view address);

enum class PortForm { kNumber, kOutOfRange, kServiceName };
struct PortNumber {
  PortForm form = PortForm::kNumber;
  std::uint16_t port = 0;
};

// Decimal digits with an optional "+" are a number (empty is port 0);
// anything else names a service.
PortNumber ParsePortNumber(std::string_view port);

// The TCP port of a service name, ignoring case; "http" and "https" are known
// even without a services database.
std::optional<std::uint16_t> LookupService(std::string_view name);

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

// The DNS server a failed host-name lookup asked, as "host:port", from the
// contents of nsswitch.conf (nullopt: no such file, so DNS is consulted) and
// resolv.conf: the first name server, 127.0.0.1 when none is named. Nullopt
// when the hosts line does not consult DNS.
std::optional<std::string> AskedDnsServer(std::optional<std::string_view> nsswitch_conf,
                                          std::string_view resolv_conf);

// An empty address stands for ":http".
ResolvedAddress ResolveListenAddress(std::string_view address);

// "host:port" with an IPv6 host in brackets; `empty_host` leaves the host out.
std::string AddressText(const sockaddr* address, bool empty_host = false);

}  // namespace dirserve::listener
