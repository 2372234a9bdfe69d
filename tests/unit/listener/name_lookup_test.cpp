// Host names in listen addresses, looked up through a private resolver that
// answers "no such name" on 127.0.0.1 inside namespaces of the test's own, so
// no query ever leaves the machine. Skipped where those cannot be made.
#include <gtest/gtest.h>

#include "listener/listen_address.h"
#include "support/private_resolver.h"

namespace dirserve::listener {
namespace {

TEST(ResolveListenAddress, UnknownHostIsALookupError) {
  const std::optional<testing::PrivateLookup> lookup = testing::RunWithPrivateResolver([] {
    const ResolvedAddress got = ResolveListenAddress("no-such-host.invalid:80");
    return got.address ? "resolved to " + got.address->text : got.error;
  });
  if (!lookup) {
    GTEST_SKIP() << "no private mount and network namespaces here";
  }
  EXPECT_EQ(lookup->result,
            "listen tcp: lookup no-such-host.invalid on 127.0.0.1:53: no such host");
  EXPECT_GE(lookup->queries, 1);
}

TEST(ResolveListenAddress, HostNameFromTheHostsFileAsksNoServer) {
  const std::optional<testing::PrivateLookup> lookup = testing::RunWithPrivateResolver([] {
    const ResolvedAddress got = ResolveListenAddress("localhost:80");
    return got.address ? got.address->text : got.error;
  });
  if (!lookup) {
    GTEST_SKIP() << "no private mount and network namespaces here";
  }
  EXPECT_EQ(lookup->result, "127.0.0.1:80");  // the first IPv4 address of both
  EXPECT_EQ(lookup->queries, 0);
}

}  // namespace
}  // namespace dirserve::listener
