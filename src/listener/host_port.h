// Splitting a listen address into host and port, with the failure texts the
// start-up failure line shows.
#pragma once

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

}  // namespace dirserve::listener
