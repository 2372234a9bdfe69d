// The resolver configuration a failed host-name lookup reports: which DNS
// server was asked, read from nsswitch.conf and resolv.conf.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dirserve::listener {

// The DNS server a failed host-name lookup asked, as "host:port", from the
// contents of nsswitch.conf (nullopt: no such file, so DNS is consulted) and
// resolv.conf: the first name server, 127.0.0.1 when none is named. Nullopt
// when the hosts line does not consult DNS.
std::optional<std::string> AskedDnsServer(std::optional<std::string_view> nsswitch_conf,
                                          std::string_view resolv_conf);

// AskedDnsServer over this system's /etc/nsswitch.conf and /etc/resolv.conf.
std::optional<std::string> SystemAskedDnsServer();

}  // namespace dirserve::listener
