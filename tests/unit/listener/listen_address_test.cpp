// The listen address: splitting, ports and services, resolution and its
// error texts, the resolver configuration and the address texts.
#include "listener/listen_address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "listener/address_text.h"
#include "listener/host_port.h"
#include "listener/port_number.h"
#include "listener/resolver_config.h"

namespace dirserve::listener {
namespace {

// Checks the listen-address code from its small pieces up to the whole resolution. The split turns
// an address into host and port texts or a failure, the port text is then classed as a number, out
// of range or a service name, and ResolveListenAddress joins these steps into either an address or
// one error text. The remaining tests cover the choice of DNS server and the printing of socket
// addresses. The tests share no state, and the table-driven ones add the failing input to their
// messages.
TEST(SplitHostPort, AcceptedFormsAndFailures) {
  struct Case {
    std::string_view address, host, port, failure;
  } cases[] = {
      {"localhost:80", "localhost", "80", ""},
      {":8000", "", "8000", ""},
      {":", "", "", ""},
      {"host:", "host", "", ""},
      {"[::1]:80", "::1", "80", ""},
      {"[::]:", "::", "", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", ""},
      {"[]:80", "", "80", ""},
      {"-f", "", "", "missing port in address"},
      {"", "", "", "missing port in address"},
      {"[::1]", "", "", "missing port in address"},
      {"[::1]x:80", "", "", "missing port in address"},
      {"::1:80", "", "", "too many colons in address"},
      {"a:b:c", "", "", "too many colons in address"},
      {"[::1]::80", "", "", "too many colons in address"},
      {"[::1:80", "", "", "missing ']' in address"},
      {"a[b:80", "", "", "unexpected '[' in address"},
      {"[a[b]:80", "", "", "unexpected '[' in address"},
      {"a]b:80", "", "", "unexpected ']' in address"},
      {"[a]:8]0", "", "", "unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    const HostPort got = SplitHostPort(c.address);
    EXPECT_EQ(got.failure, c.failure) << c.address;
    // On a failure the host and port are not compared, so the test leaves open what SplitHostPort
    // puts in them.
    if (c.failure.empty()) {
      EXPECT_EQ(got.host, c.host) << c.address;
      EXPECT_EQ(got.port, c.port) << c.address;
    }
  }
}

// One optional plus sign followed by digits is a number, so "+80" and "0080" both give 80, and
// empty text counts as 0. Any other character makes the text a service name, as "-1" and " 80"
// show. The longest number is ten times 2^64: a 64-bit sum that wrapped round would end at 0 and
// pass as a valid port.
TEST(ParsePortNumber, NumbersRangeAndNames) {
  struct Case {
    std::string_view text;
    PortForm form;
    std::uint16_t port;
  } cases[] = {
      {"", PortForm::kNumber, 0},           {"0", PortForm::kNumber, 0},
      {"80", PortForm::kNumber, 80},        {"+80", PortForm::kNumber, 80},
      {"0080", PortForm::kNumber, 80},      {"65535", PortForm::kNumber, 65535},
      {"65536", PortForm::kOutOfRange, 0},  {"99999", PortForm::kOutOfRange, 0},
      {"+99999", PortForm::kOutOfRange, 0}, {"184467440737095516160", PortForm::kOutOfRange, 0},
      {"http", PortForm::kServiceName, 0},  {"8o", PortForm::kServiceName, 0},
      {"+", PortForm::kServiceName, 0},     {"++1", PortForm::kServiceName, 0},
      {"-1", PortForm::kServiceName, 0},    {" 80", PortForm::kServiceName, 0},
  };
  for (const Case& c : cases) {
    const PortNumber got = ParsePortNumber(c.text);
    EXPECT_EQ(got.form, c.form) << c.text;
    // The port is compared for each form, so a name or an out-of-range number must report 0.
    EXPECT_EQ(got.port, c.port) << c.text;
  }
}

// An unknown name must give nullopt and not 0, because 0 is itself an accepted port number.
TEST(LookupService, IgnoresCaseAndKnowsHttpWithoutDatabase) {
  EXPECT_EQ(LookupService("http"), 80);
  EXPECT_EQ(LookupService("HTTP"), 80);
  EXPECT_EQ(LookupService("HttpS"), 443);
  EXPECT_EQ(LookupService("nosuchservice"), std::nullopt);
  EXPECT_EQ(LookupService(""), std::nullopt);
}

// The empty address becomes ":80" although the split alone refuses it, while ":" has an empty port
// and becomes ":0". Texts come out normalised: "[0:0::0]" prints as "[::]" and ":HTTP" as ":80".
// An explicit "[::]" is a wildcard but does not allow the IPv4 fallback, unlike an empty host.
TEST(ResolveListenAddress, LiteralsAndTheirText) {
  struct Case {
    std::string_view address;
    std::string text;
    bool wildcard;
    bool ipv4_fallback_ok;
  } cases[] = {
      {":8000", ":8000", true, true},
      {"", ":80", true, true},
      {":", ":0", true, true},
      {":HTTP", ":80", true, true},
      {":+8080", ":8080", true, true},
      {"0.0.0.0:8000", "0.0.0.0:8000", true, true},
      {"[::]:8000", "[::]:8000", true, false},
      {"[0:0::0]:8000", "[::]:8000", true, false},
      {"127.0.0.1:80", "127.0.0.1:80", false, false},
      {"[::1]:8000", "[::1]:8000", false, false},
      {"[::ffff:10.0.0.1]:1", "[::ffff:10.0.0.1]:1", false, false},
  };
  for (const Case& c : cases) {
    const ResolvedAddress got = ResolveListenAddress(c.address);
    // This must be an ASSERT, since the lines below dereference the optional address.
    ASSERT_TRUE(got.address) << c.address << ": " << got.error;
    EXPECT_EQ(got.address->text, c.text) << c.address;
    EXPECT_EQ(got.address->wildcard, c.wildcard) << c.address;
    EXPECT_EQ(got.address->ipv4_fallback_ok, c.ipv4_fallback_ok) << c.address;
  }
}

// A split failure quotes the whole address, a range failure only the port text with its plus sign,
// and an unknown service "tcp/" and the name in its original case.
TEST(ResolveListenAddress, ErrorTexts) {
  struct Case {
    std::string_view address;
    std::string error;
  } cases[] = {
      {"-f", "listen tcp: address -f: missing port in address"},
      {":99999", "listen tcp: address 99999: invalid port"},
      {"127.0.0.1:+65536", "listen tcp: address +65536: invalid port"},
      {":nosuchservice", "listen tcp: address tcp/nosuchservice: unknown port"},
      {":NoSuch", "listen tcp: address tcp/NoSuch: unknown port"},
      {"1:2:3", "listen tcp: address 1:2:3: too many colons in address"},
      {"[::1", "listen tcp: address [::1: missing ']' in address"},
      // The split comes before the port, the port before the host.
      {"no.such.host.invalid:99999", "listen tcp: address 99999: invalid port"},
  };
  for (const Case& c : cases) {
    const ResolvedAddress got = ResolveListenAddress(c.address);
    EXPECT_FALSE(got.address) << c.address;
    EXPECT_EQ(got.error, c.error) << c.address;
  }
}

TEST(AskedDnsServer, FirstNameServerWhenTheHostsLineConsultsDns) {
  struct Case {
    // nullopt and empty text differ: with nullopt the name server is still reported, while empty
    // text has no hosts line and yields no server.
    std::optional<std::string_view> nsswitch;
    std::string_view resolv;
    std::optional<std::string> server;
  } cases[] = {
      {"hosts:          files dns\n", "nameserver 10.255.255.53\n", "10.255.255.53:53"},
      {"passwd: files\nhosts: files mdns4_minimal [NOTFOUND=return] dns myhostname\n",
       "# nameserver 192.0.2.9\nsearch example\n\tnameserver\t192.0.2.1 ; first\nnameserver "
       "192.0.2.2\n",
       "192.0.2.1:53"},
      {std::nullopt, "nameserver fe80::1%eth0\n", "[fe80::1%eth0]:53"},
      {"hosts: files dns", "options ndots:2\nnameserver\n", "127.0.0.1:53"},  // none named
      {"hosts: files # dns\n", "nameserver 192.0.2.1\n", std::nullopt},
      {"hosts: files\n", "nameserver 192.0.2.1\n", std::nullopt},
      {"", "nameserver 192.0.2.1\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AskedDnsServer(c.nsswitch, c.resolv), c.server) << c.resolv;
  }
}

TEST(AddressText, FamiliesAndEmptyHost) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(80);
  v4.sin_addr.s_addr = htonl(0x7f000001);
  EXPECT_EQ(AddressText(reinterpret_cast<sockaddr*>(&v4)), "127.0.0.1:80");
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(8000);
  v6.sin6_addr = in6addr_any;
  EXPECT_EQ(AddressText(reinterpret_cast<sockaddr*>(&v6)), "[::]:8000");
  // The same socket address prints without its host when the second argument is true.
  EXPECT_EQ(AddressText(reinterpret_cast<sockaddr*>(&v6), true), ":8000");
}

// The colon alone decides on brackets; without them "::1" and 53 would run together as "::1:53".
TEST(JoinHostPort, BracketsHostsThatHoldAColon) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", 80), "127.0.0.1:80");
  EXPECT_EQ(JoinHostPort("::1", 53), "[::1]:53");
  EXPECT_EQ(JoinHostPort("fe80::1%eth0", 8000), "[fe80::1%eth0]:8000");
  EXPECT_EQ(JoinHostPort("", 8000), ":8000");
}

}  // namespace
}  // namespace dirserve::listener
