// Listen-address resolution: split, port, host, in that order, each failure
// worded as the start-up failure line shows it.
#include "listener/listen_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "listener/system_error_text.h"

namespace dirserve::listener {
namespace {

constexpr std::string_view kMissingPort = "missing port in address";
constexpr std::string_view kTooManyColons = "too many colons in address";

std::string AddressError(std::string_view text, std::string_view reason) {
  std::string out = "listen tcp: address ";
  out += text;
  out += ": ";
  out += reason;
  return out;
}

std::string Lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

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

// The unspecified address of either family is the wildcard, whether it was
// written as a literal or a host name resolved to it.
void MarkWildcard(ListenAddress& out) {
  if (out.storage.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&out.storage);
    out.wildcard = sin->sin_addr.s_addr == htonl(INADDR_ANY);
    out.ipv4_fallback_ok = out.wildcard;
  } else {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&out.storage);
    out.wildcard = IN6_IS_ADDR_UNSPECIFIED(&sin6->sin6_addr) && sin6->sin6_scope_id == 0;
    out.ipv4_fallback_ok = false;
  }
}

bool SetLiteral(const std::string& host, std::uint16_t port, ListenAddress& out) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&out.storage);
    sin->sin_family = AF_INET;
    sin->sin_addr = v4;
    sin->sin_port = htons(port);
    out.length = sizeof(sockaddr_in);
    MarkWildcard(out);
    return true;
  }
  // IPv6, possibly with a zone ("fe80::1%eth0").
  const std::size_t percent = host.find('%');
  const std::string bare = host.substr(0, percent);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1) {
    return false;
  }
  std::uint32_t scope = 0;
  if (percent != std::string::npos) {
    const std::string zone = host.substr(percent + 1);
    scope = ::if_nametoindex(zone.c_str());
    if (scope == 0) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(zone.c_str(), &end, 10);
      if (zone.empty() || *end != '\0' || n > UINT32_MAX) {
        return false;
      }
      scope = static_cast<std::uint32_t>(n);
    }
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_addr = v6;
  sin6->sin6_port = htons(port);
  sin6->sin6_scope_id = scope;
  out.length = sizeof(sockaddr_in6);
  MarkWildcard(out);
  return true;
}

// The whitespace-separated words of each line, comments ("#", ";") left out.
std::vector<std::vector<std::string_view>> ConfigLines(std::string_view text) {
  std::vector<std::vector<std::string_view>> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    line = line.substr(0, line.find_first_of("#;"));
    std::vector<std::string_view> words;
    while (!line.empty()) {
      const std::size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) {
        break;
      }
      line.remove_prefix(start);
      const std::size_t stop = std::min(line.find_first_of(" \t\r"), line.size());
      words.push_back(line.substr(0, stop));
      line.remove_prefix(stop);
    }
    lines.push_back(std::move(words));
  }
  return lines;
}

std::optional<std::string> ReadSmallFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The reasons for which the resolver has asked a DNS server.
bool DnsWasAsked(int code) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_AGAIN:
      return true;
    default:
      return false;
  }
}

std::string LookupFailureText(int code, int saved_errno) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return "no such host";
    case EAI_SYSTEM:
      return SystemErrorText(saved_errno);
    default: {
      std::string text = ::gai_strerror(code);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
      }
      return text;
    }
  }
}

// Of the addresses found, the first IPv4 one, else the first one.
std::string ResolveHostName(const std::string& host, std::uint16_t port, ListenAddress& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  const int saved_errno = errno;
  if (rc != 0 || list == nullptr) {
    const int code = rc != 0 ? rc : EAI_NONAME;
    std::string text = "listen tcp: lookup " + host;
    if (DnsWasAsked(code)) {
      const std::optional<std::string> nsswitch = ReadSmallFile("/etc/nsswitch.conf");
      const std::optional<std::string> server =
          AskedDnsServer(nsswitch, ReadSmallFile("/etc/resolv.conf").value_or(""));
      if (server) {
        text += " on " + *server;
      }
    }
    return text + ": " + LookupFailureText(code, saved_errno);
  }
  const addrinfo* chosen = nullptr;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  for (const addrinfo* a = list; chosen == nullptr && a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET6) {
      chosen = a;
    }
  }
  if (chosen == nullptr) {
    ::freeaddrinfo(list);
    return "listen tcp: lookup " + host + ": no such host";
  }
  std::memcpy(&out.storage, chosen->ai_addr, chosen->ai_addrlen);
  out.length = chosen->ai_addrlen;
  ::freeaddrinfo(list);
  if (out.storage.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&out.storage)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&out.storage)->sin6_port = htons(port);
  }
  MarkWildcard(out);
  return "";
}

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
  const std::string lower = Lowercase(name);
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

std::optional<std::string> AskedDnsServer(std::optional<std::string_view> nsswitch_conf,
                                          std::string_view resolv_conf) {
  if (nsswitch_conf) {
    bool dns = false;
    for (const auto& words : ConfigLines(*nsswitch_conf)) {
      if (!words.empty() && words[0] == "hosts:") {
        dns = std::find(words.begin() + 1, words.end(), "dns") != words.end();
      }
    }
    if (!dns) {
      return std::nullopt;
    }
  }
  std::string server = "127.0.0.1";
  for (const auto& words : ConfigLines(resolv_conf)) {
    if (words.size() >= 2 && words[0] == "nameserver") {
      server = words[1];
      break;
    }
  }
  std::string text;
  if (server.find(':') != std::string::npos) {
    text = '[';
    text += server;
    text += ']';
  } else {
    text = std::move(server);
  }
  text += ":53";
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
    // Appended, not "[" + string: g++ 12 at -O3 misreads that form as an
    // overlapping copy and the release build fails.
    host = '[';
    host += buffer;
    if (sin6->sin6_scope_id != 0) {
      char zone[IF_NAMESIZE] = "";
      host += '%';
      host += ::if_indextoname(sin6->sin6_scope_id, zone) != nullptr
                  ? std::string(zone)
                  : std::to_string(sin6->sin6_scope_id);
    }
    host += ']';
    port = ntohs(sin6->sin6_port);
  }
  std::string text = empty_host ? std::string() : std::move(host);
  text += ':';
  text += std::to_string(port);
  return text;
}

ResolvedAddress ResolveListenAddress(std::string_view address) {
  if (address.empty()) {
    address = ":http";
  }
  ResolvedAddress out;
  const HostPort split = SplitHostPort(address);
  if (!split.failure.empty()) {
    out.error = AddressError(address, split.failure);
    return out;
  }

  const PortNumber number = ParsePortNumber(split.port);
  std::uint16_t port = number.port;
  if (number.form == PortForm::kOutOfRange) {
    out.error = AddressError(split.port, "invalid port");
    return out;
  }
  if (number.form == PortForm::kServiceName) {
    const std::optional<std::uint16_t> service = LookupService(split.port);
    if (!service) {
      out.error = AddressError("tcp/" + std::string(split.port), "unknown port");
      return out;
    }
    port = *service;
  }

  ListenAddress listen;
  const std::string host(split.host);
  if (host.empty()) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&listen.storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = in6addr_any;
    sin6->sin6_port = htons(port);
    listen.length = sizeof(sockaddr_in6);
    listen.wildcard = true;
    listen.ipv4_fallback_ok = true;
  } else if (!SetLiteral(host, port, listen)) {
    if (std::string failure = ResolveHostName(host, port, listen); !failure.empty()) {
      out.error = std::move(failure);
      return out;
    }
  }
  listen.text = AddressText(listen.Address(), host.empty());
  out.address = std::move(listen);
  return out;
}

}  // namespace dirserve::listener
