#include "staticsite/canonical_path.h"

#include <gtest/gtest.h>

namespace dirserve::staticsite {
namespace {

TEST(CanonicalPath, Table) {
  struct Case {
    std::string decoded;
    std::string canonical;
  } cases[] = {
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/a//b", "/a/b"},
      {"/a/./b/", "/a/b/"},
      {"/a/../b", "/b"},
      {"/../x", "/x"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/.", "/a"},
      {"//", "/"},
      {"", "/"},
      {"/", "/"},
      {"a/b/", "/a/b/"},
      // What percent-decoding of /x/..%2Fy and /a%2Fb gives.
      {"/x/../y", "/y"},
      {"/a/b", "/a/b"},
      {std::string("/a\0b/", 5), std::string("/a\0b/", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanonicalPath(c.decoded), c.canonical) << c.decoded;
    EXPECT_EQ(IsCanonicalPath(c.decoded), c.decoded == c.canonical) << c.decoded;
  }
}

TEST(AppendPathEncoded, KeepsExactlyTheUnreservedSet) {
  std::string kept;
  for (int c = 0; c < 256; ++c) {
    std::string out;
    AppendPathEncoded(out, std::string(1, static_cast<char>(c)));
    if (out.size() == 1) {
      kept += out;
    } else {
      char want[4];
      std::snprintf(want, sizeof want, "%%%02X", c);
      EXPECT_EQ(out, want);
    }
  }
  EXPECT_EQ(kept, "$&+,-./0123456789:;=@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
}

httpconn::ParsedRequest Origin(std::string_view raw_query, bool has_query) {
  httpconn::ParsedRequest r;
  r.raw_query = r.header.Keep(raw_query);
  r.has_query = has_query;
  return r;
}

TEST(CanonicalRedirectTarget, PathEncodingAndQueryAsReceived) {
  EXPECT_EQ(CanonicalRedirectTarget(Origin("", false), "/a/b/"), "/a/b/");
  EXPECT_EQ(CanonicalRedirectTarget(Origin("x=1&y=2", true), "/a/b/"), "/a/b/?x=1&y=2");
  EXPECT_EQ(CanonicalRedirectTarget(Origin("", true), "/b"), "/b?");
  EXPECT_EQ(CanonicalRedirectTarget(Origin("", false), "/caf\xc3\xa9/"), "/caf%C3%A9/");
  EXPECT_EQ(CanonicalRedirectTarget(Origin("", false), "/a b?#"), "/a%20b%3F%23");
  // The query is not re-encoded: raw bytes stay raw here.
  EXPECT_EQ(CanonicalRedirectTarget(Origin("q=\xc3\xa9 %41", true), "/a/b"), "/a/b?q=\xc3\xa9 %41");
}

TEST(CanonicalRedirectTarget, AbsoluteFormKeepsSchemeAndHost) {
  httpconn::ParsedRequest r = Origin("k", true);
  r.absolute_form = true;
  r.scheme = "http";
  r.target_host = "example.com:8080";
  EXPECT_EQ(CanonicalRedirectTarget(r, "/"), "http://example.com:8080/?k");
}

}  // namespace
}  // namespace dirserve::staticsite
