// The splitting rule of listen addresses: brackets, colons and their failures.
#include "listener/host_port.h"

namespace dirserve::listener {
namespace {

constexpr std::string_view kMissingPort = "missing port in address";
constexpr std::string_view kTooManyColons = "too many colons in address";

}  // namespace

HostPort SplitHostPort(std::string_view address) {
  HostPort out;
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    out.failure = kMissingPort;
    return out;
  }
  std::size_t open_from = 0;   // where a '[' would be unexpected
  std::size_t close_from = 0;  // where a ']' would be unexpected
  if (!address.empty() && address[0] == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) {
      out.failure = "missing ']' in address";
      return out;
    }
    if (close + 1 == address.size()) {
      out.failure = kMissingPort;  // "[::1]"
      return out;
    }
    if (close + 1 != colon) {
      // Something other than the port's colon follows the bracket.
      out.failure = address[close + 1] == ':' ? kTooManyColons : kMissingPort;
      return out;
    }
    out.host = address.substr(1, close - 1);
    open_from = 1;
    close_from = close + 1;
  } else {
    out.host = address.substr(0, colon);
    if (out.host.find(':') != std::string_view::npos) {
      out.failure = kTooManyColons;
      return out;
    }
  }
  if (address.find('[', open_from) != std::string_view::npos) {
    out.failure = "unexpected '[' in address";
    return out;
  }
  if (address.find(']', close_from) != std::string_view::npos) {
    out.failure = "unexpected ']' in address";
    return out;
  }
  out.port = address.substr(colon + 1);
  return out;
}

}  // namespace dirserve::listener
