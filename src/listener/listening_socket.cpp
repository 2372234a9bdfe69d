// Listening-socket set-up, each failing call named in the error text.
#include "listener/listening_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "listener/listen_and_serve.h"
#include "listener/system_error_text.h"

namespace dirserve::listener {
namespace {

constexpr int kDefaultBacklog = 128;
constexpr int kMaxBacklog = 65535;

ListeningSocket Fail(const ListenAddress& address, const char* call, int fd) {
  const int error_number = errno;
  if (fd >= 0) {
    ::close(fd);
  }
  return {-1, "listen tcp " + address.text + ": " + call + ": " + SystemErrorText(error_number)};
}

// A wildcard address gets an IPv6 socket that also takes IPv4 clients. Returns
// -1 with errno set when that is not possible.
int OpenDualStack() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  const int off = 0;
  if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// No-delay on, keep-alive on with 180 s before the first probe and between
// probes. Set on the listening socket because every accepted socket inherits
// them, which saves four calls per connection. Failures are ignored: they
// never fail listening or a connection.
void SetConnectionOptions(int fd) {
  const int on = 1;
  const int keepalive_seconds = 180;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_seconds, sizeof keepalive_seconds);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_seconds, sizeof keepalive_seconds);
}

}  // namespace

ListeningSocket OpenListeningSocket(const ListenAddress& address, int backlog) {
  sockaddr_storage bind_address = address.storage;
  socklen_t bind_length = address.length;
  int fd = -1;
  if (address.wildcard) {
    const std::uint16_t port =
        address.storage.ss_family == AF_INET
            ? reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port
            : reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port;
    fd = OpenDualStack();
    if (fd >= 0) {
      sockaddr_in6 any{};
      any.sin6_family = AF_INET6;
      any.sin6_addr = in6addr_any;
      any.sin6_port = port;
      std::memcpy(&bind_address, &any, sizeof any);
      bind_length = sizeof any;
    } else if (address.ipv4_fallback_ok) {
      // No IPv4-mapped IPv6 here: serve IPv4 alone.
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_addr.s_addr = htonl(INADDR_ANY);
      any.sin_port = port;
      std::memcpy(&bind_address, &any, sizeof any);
      bind_length = sizeof any;
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        return Fail(address, "socket", fd);
      }
    } else {
      return Fail(address, "socket", fd);
    }
  } else {
    fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return Fail(address, "socket", fd);
    }
  }

  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return Fail(address, "setsockopt", fd);
  }
  SetConnectionOptions(fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bind_address), bind_length) != 0) {
    return Fail(address, "bind", fd);
  }
  if (::listen(fd, backlog) != 0) {
    return Fail(address, "listen", fd);
  }
  return {fd, ""};
}

int ParseListenBacklog(std::string_view contents) {
  std::size_t i = 0;
  long value = 0;
  bool any_digit = false;
  for (; i < contents.size() && contents[i] >= '0' && contents[i] <= '9'; ++i) {
    any_digit = true;
    value = value > kMaxBacklog ? value : value * 10 + (contents[i] - '0');
  }
  if (!any_digit || value == 0) {
    return kDefaultBacklog;
  }
  return value > kMaxBacklog ? kMaxBacklog : static_cast<int>(value);
}

int ReadListenBacklog(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return kDefaultBacklog;
  }
  char buffer[64];
  in.read(buffer, sizeof buffer);
  return ParseListenBacklog(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
}

}  // namespace dirserve::listener
