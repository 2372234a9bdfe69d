// Request-target forms, authority checks and percent-decoding.
#include "httpconn/request_target.h"

#include <gtest/gtest.h>

#include <string>

namespace dirserve::httpconn {
namespace {

// "bad" for a rejected target, else path, query, scheme and host in a line.
std::string ParseToText(std::string_view method, std::string_view target) {
  // A fresh result for each call, so a part the parser leaves unset shows its default and not the
  // value of an earlier target.
  ParsedRequest r;
  if (!ParseRequestTarget(method, target, r)) return "bad";
  std::string s = "path=" + std::string(r.path);
  // The flag decides, not the text: "/a?" has an empty query and must still print " query=", while
  // "/a" prints none.
  if (r.has_query) s += " query=" + std::string(r.raw_query);
  if (!r.scheme.empty()) s += " scheme=" + std::string(r.scheme);
  // The host is printed for the absolute form alone, so a CONNECT row shows just "path="; its
  // authority is checked in the test after the table.
  if (r.absolute_form) s += " host=" + std::string(r.target_host);
  return s;
}

// Each expected text is the whole outcome, so a row also checks that no query, scheme or host
// appears where none is listed. The path is split off before it is decoded: "/a%3Fb?%zz" is cut at
// the literal "?", then its path becomes "/a?b", while the query stays raw, so the "%zz" that
// rejects "/a%zz" passes there. In a host, escapes are checked but stay undecoded: "%25" and
// "%C3%A9" pass, "%41" is refused.
TEST(RequestTarget, Forms) {
  struct Case {
    const char* method;
    const char* target;
    const char* expected;
  } cases[] = {
      {"GET", "", "bad"},
      {"GET", "*", "path=*"},
      {"OPTIONS", "*", "path=*"},
      {"GET", "/", "path=/"},
      {"GET", "//a/b", "path=//a/b"},
      {"GET", "a/b", "bad"},
      {"GET", "?x", "bad"},
      {"GET", ":x", "bad"},
      {"GET", "1a:/x", "bad"},
      {"GET", "/a?b=c&d", "path=/a query=b=c&d"},
      {"GET", "/a?", "path=/a query="},
      {"GET", "/a?b?c", "path=/a query=b?c"},
      {"GET", "/a%3Fb?%zz", "path=/a?b query=%zz"},
      {"GET", "/a#b?c", "path=/a#b query=c"},
      {"GET", "/a+b%20c", "path=/a+b c"},
      {"GET", "/a%2fb", "path=/a/b"},
      {"GET", "/a%zz", "bad"},
      {"GET", "/a%4", "bad"},
      {"GET", "/a%", "bad"},
      {"GET", "/\x01\xff", "path=/\x01\xff"},
      {"GET", "http://example.com/x/y?q", "path=/x/y query=q scheme=http host=example.com"},
      {"GET", "HTTP://example.com", "path= scheme=HTTP host=example.com"},
      {"GET", "h+t.t-p://h:80/", "path=/ scheme=h+t.t-p host=h:80"},
      {"GET", "http:/x", "path=/x scheme=http"},
      {"GET", "mailto:someone", "path= scheme=mailto"},
      {"GET", "http://u:p%41@h/", "path=/ scheme=http host=h"},
      {"GET", "http://a@b@h/", "path=/ scheme=http host=h"},
      {"GET", "http://u%4@h/", "bad"},
      {"GET", "http://u/x@h/", "path=/x@h/ scheme=http host=u"},  // the authority ends at "/"
      {"GET", "http://u^@h/", "bad"},
      {"GET", "http://[::1]:8080/", "path=/ scheme=http host=[::1]:8080"},
      {"GET", "http://[::1]:/", "path=/ scheme=http host=[::1]:"},
      {"GET", "http://[::1/", "bad"},
      {"GET", "http://[::1]x/", "bad"},
      {"GET", "http://[::1]:8a/", "bad"},
      {"GET", "http://h%C3%A9/", "path=/ scheme=http host=h%C3%A9"},
      {"GET", "http://h%25/", "path=/ scheme=http host=h%25"},
      {"GET", "http://h%41/", "bad"},
      {"GET", "http://h%zz/", "bad"},
      {"GET", "http://a\"<>b/", "path=/ scheme=http host=a\"<>b"},
      {"GET", "http://h\xc3\xa9/", "path=/ scheme=http host=h\xc3\xa9"},
      {"GET", "http://a b/", "bad"},
      {"GET", "http://a{b/", "bad"},
      {"GET", "http://h/%zz", "bad"},
      {"CONNECT", "example.com:443", "path="},
      {"CONNECT", "/path", "path=/path"},
      {"CONNECT", "a b:1", "bad"},
      {"GET", "example.com:443", "path= scheme=example.com"},  // opaque outside CONNECT
  };
  for (const Case& c : cases) {
    // The rows have no names, so the method and target are added to identify the one that failed.
    EXPECT_EQ(ParseToText(c.method, c.target), c.expected) << c.method << " " << c.target;
  }
}

TEST(RequestTarget, ConnectAuthorityIsTheHost) {
  ParsedRequest r;
  ASSERT_TRUE(ParseRequestTarget("CONNECT", "example.com:443", r));
  // The port stays part of the host; it is not split off.
  EXPECT_EQ(r.target_host, "example.com:443");
  // The method matters here: with GET the same text is read as the scheme "example.com" followed
  // by an opaque rest.
  EXPECT_TRUE(r.scheme.empty());
  EXPECT_TRUE(r.path.empty());
}

}  // namespace
}  // namespace dirserve::httpconn
