// The port the tests give a server: between its choice and the server's bind no other listener
// on the machine may be given it, or the wait for the server connects to that listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/server_process.h"

namespace dirserve::testing {
namespace {

// Binds `host`:`port` (and listens) as a listener with or without address reuse; 0 or the errno.
int BindError(const char* host, std::uint16_t port, bool reuse) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (std::string(host).find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, host, &a6->sin6_addr);
    length = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a4->sin_addr);
    length = sizeof *a4;
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = reuse ? 1 : 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int error =
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 1) == 0
          ? 0
          : errno;
  ::close(fd);
  return error;
}

// A bind without address reuse meets the conflict that makes the system pass the port over when
// it picks one for port 0 or for an outgoing connection; the server's listener asks for reuse.
TEST(FreePort, KeptFromOtherBindsYetOpenToAReusingListener) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  const struct {
    const char* host;
    bool reuse;
    int error;
  } cases[] = {
      {"127.0.0.1", false, EADDRINUSE},
      {"::1", false, EADDRINUSE},
      {"::", false, EADDRINUSE},
      {"0.0.0.0", false, EADDRINUSE},
      {"127.0.0.1", true, 0},
      {"::1", true, 0},
      {"::", true, 0},
      {"0.0.0.0", true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BindError(c.host, port, c.reuse), c.error)
        << c.host << (c.reuse ? " with" : " without") << " address reuse";
  }
}

}  // namespace
}  // namespace dirserve::testing
