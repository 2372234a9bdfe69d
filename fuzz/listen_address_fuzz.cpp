// Fuzzes the listen-address splitter, the port reader and the reading of
// the resolver configuration (no lookups).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "listener/host_port.h"
#include "listener/port_number.h"
#include "listener/resolver_config.h"

namespace {

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

bool Within(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dirserve::listener;
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  const HostPort split = SplitHostPort(address);
  if (split.failure.empty()) {
    // The port is everything after the last colon; the host holds no colon
    // unless it came in brackets.
    const std::size_t colon = address.rfind(':');
    Check(colon != std::string_view::npos);
    Check(split.port == address.substr(colon + 1));
    Check(Within(split.host, address));
    Check(split.port.find(']') == std::string_view::npos);
    if (address.front() != '[') {
      Check(split.host.find(':') == std::string_view::npos);
    }
  }
  const PortNumber port = ParsePortNumber(address);
  if (port.form != PortForm::kNumber) {
    Check(port.port == 0);
  }
  // The same bytes as nsswitch.conf and resolv.conf, split at the first NUL.
  const std::size_t nul = address.find('\0');
  const std::string_view nsswitch = address.substr(0, nul);
  const std::string_view resolv = nul == std::string_view::npos ? "" : address.substr(nul + 1);
  for (const auto& conf :
       {std::optional<std::string_view>(nsswitch), std::optional<std::string_view>()}) {
    const std::optional<std::string> server = AskedDnsServer(conf, resolv);
    Check(!server || (server->size() > 3 && server->ends_with(":53")));
  }
  return 0;
}
