// Reading the port of a listen address: the number rule, and service names
// through the services database (walked for entries spelt with capitals).
#include "listener/port_number.h"

#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "text/ascii_text.h"

namespace dirserve::listener {
namespace {

std::optional<std::uint16_t> LookupServiceDatabase(const std::string& lower) {
  servent entry{};
  servent* found = nullptr;
  char buffer[4096];
  if (::getservbyname_r(lower.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  }
  // A database entry spelt with capitals is found only by walking the list.
  std::optional<std::uint16_t> port;
  ::setservent(0);
  while (!port && ::getservent_r(&entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    if (found->s_proto == nullptr || std::strcmp(found->s_proto, "tcp") != 0) {
      continue;
    }
    bool match = ::strcasecmp(found->s_name, lower.c_str()) == 0;
    for (char** alias = found->s_aliases; !match && alias != nullptr && *alias != nullptr;
         ++alias) {
      match = ::strcasecmp(*alias, lower.c_str()) == 0;
    }
    if (match) {
      port = ntohs(static_cast<std::uint16_t>(found->s_port));
    }
  }
  ::endservent();
  return port;
}

}  // namespace

PortNumber ParsePortNumber(std::string_view port) {
  if (port.empty()) {
    return {PortForm::kNumber, 0};
  }
  std::string_view digits = port;
  if (digits[0] == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return {PortForm::kServiceName, 0};
  }
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return {PortForm::kServiceName, 0};
    }
    // Saturates so that very long numbers stay out of range.
    value = value > 65535 ? value : value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) {
    return {PortForm::kOutOfRange, 0};
  }
  return {PortForm::kNumber, static_cast<std::uint16_t>(value)};
}

std::optional<std::uint16_t> LookupService(std::string_view name) {
  const std::string lower = text::AsciiLowerCase(name);
  if (auto port = LookupServiceDatabase(lower)) {
    return port;
  }
  if (lower == "http") {
    return 80;
  }
  if (lower == "https") {
    return 443;
  }
  return std::nullopt;
}

}  // namespace dirserve::listener
