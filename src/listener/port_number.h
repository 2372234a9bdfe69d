// The port of a listen address: a decimal number, or a service name looked up
// in the system's services database.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dirserve::listener {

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

}  // namespace dirserve::listener
