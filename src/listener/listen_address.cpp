// Listen-address resolution: split, port, host, in that order, each failure
// worded as the start-up failure line shows it; literal addresses, host-name
// lookups and the wildcard marks.
#include "listener/listen_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "listener/address_text.h"
#include "listener/host_port.h"
#include "listener/port_number.h"
#include "listener/resolver_config.h"
#include "listener/system_error_text.h"

namespace dirserve::listener {
namespace {

// Turns an address text into a socket address ready to bind, or into one complete error line.
// ResolveListenAddress splits the text and settles the port first, so a bad port is reported
// without a host lookup. An empty host becomes the IPv6 unspecified address directly; another host
// is tried as a literal by SetLiteral and only then looked up by ResolveHostName. Both fill the
// caller's ListenAddress, port included, and finish with MarkWildcard, which reads the family and
// address they stored.
std::string AddressError(std::string_view text, std::string_view reason) {
  std::string out = "listen tcp: address ";
  out += text;
  out += ": ";
  out += reason;
  return out;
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
    // A zone makes even the unspecified address specific, so "::%2" is no wildcard.
    out.wildcard = IN6_IS_ADDR_UNSPECIFIED(&sin6->sin6_addr) && sin6->sin6_scope_id == 0;
    // A host given as "::" is a wildcard without the IPv4 fallback; the empty host sets its own
    // flags in ResolveListenAddress.
    out.ipv4_fallback_ok = false;
  }
}

// Returns false when the host is no literal, which sends the caller on to a name lookup; `out` is
// written only once the whole text has been accepted.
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
  // Without a '%' the count is npos, and substr then yields the whole host.
  const std::string bare = host.substr(0, percent);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1) {
    return false;
  }
  std::uint32_t scope = 0;
  if (percent != std::string::npos) {
    const std::string zone = host.substr(percent + 1);
    scope = ::if_nametoindex(zone.c_str());
    // An interface name wins over a number. A zone that names no interface must be entirely
    // decimal and fit 32 bits: "fe80::1%7" gets scope 7, while "fe80::1%7x" or an empty zone is
    // rejected as a literal.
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

// `saved_errno` matters only for EAI_SYSTEM, where the resolver leaves the cause in errno.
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
      // Lowers the first letter so the text reads on after the colon: "Temporary failure" becomes
      // "temporary failure".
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
  // Restricting the socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  // Saved at once, since the string building and the DNS server query below may change errno.
  const int saved_errno = errno;
  if (rc != 0 || list == nullptr) {
    // Success with an empty list is reported like an unknown name.
    const int code = rc != 0 ? rc : EAI_NONAME;
    std::string text = "listen tcp: lookup " + host;
    if (DnsWasAsked(code)) {
      if (const std::optional<std::string> server = SystemAskedDnsServer()) {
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
  // Skipped when an IPv4 address was found; otherwise the condition on `chosen` ends it at the
  // first IPv6 one.
  for (const addrinfo* a = list; chosen == nullptr && a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET6) {
      chosen = a;
    }
  }
  if (chosen == nullptr) {
    ::freeaddrinfo(list);
    return "listen tcp: lookup " + host + ": no such host";
  }
  // Copied before the list is freed, because `chosen` points into it.
  std::memcpy(&out.storage, chosen->ai_addr, chosen->ai_addrlen);
  out.length = chosen->ai_addrlen;
  ::freeaddrinfo(list);
  // The lookup was made without a service, so the port still has to be filled in, at the place the
  // family dictates.
  if (out.storage.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&out.storage)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&out.storage)->sin6_port = htons(port);
  }
  MarkWildcard(out);
  return "";
}

}  // namespace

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
  // A name such as "foo" that has no service entry ends as "listen tcp: address tcp/foo: unknown
  // port"; a numeric port skips this and keeps number.port.
  if (number.form == PortForm::kServiceName) {
    const std::optional<std::uint16_t> service = LookupService(split.port);
    if (!service) {
      out.error = AddressError("tcp/" + std::string(split.port), "unknown port");
      return out;
    }
    port = *service;
  }

  ListenAddress listen;
  // An owned copy, because the C calls below need a terminated string and the view ends in the
  // middle of the address.
  const std::string host(split.host);
  if (host.empty()) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&listen.storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = in6addr_any;
    sin6->sin6_port = htons(port);
    listen.length = sizeof(sockaddr_in6);
    listen.wildcard = true;
    // Set by hand: MarkWildcard would refuse the fallback for this IPv6 address.
    listen.ipv4_fallback_ok = true;
  } else if (!SetLiteral(host, port, listen)) {
    // An empty string from ResolveHostName means success.
    if (std::string failure = ResolveHostName(host, port, listen); !failure.empty()) {
      out.error = std::move(failure);
      return out;
    }
  }
  // Built from the resolved address, so a host name shows up as the IP chosen for it; the flag
  // keeps an empty host as ":8000" instead of "[::]:8000".
  listen.text = AddressText(listen.Address(), host.empty());
  out.address = std::move(listen);
  return out;
}

}  // namespace dirserve::listener
