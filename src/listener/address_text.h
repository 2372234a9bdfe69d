// The host:port form of addresses as log lines and error texts show them.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace dirserve::listener {

// "host:port", the host in brackets when it holds a colon (IPv6); an empty
// host gives ":port".
std::string JoinHostPort(std::string_view host, std::uint16_t port);

// "host:port" of a socket address, an IPv6 host (with its zone) in brackets;
// `empty_host` leaves the host out.
std::string AddressText(const sockaddr* address, bool empty_host = false);

}  // namespace dirserve::listener
