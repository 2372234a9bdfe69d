// The redirects: canonical targets and Location values, the link body, and
// the relative targets for index pages and misplaced trailing slashes.
#include "staticsite/redirects.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace dirserve::staticsite {
namespace {

// has_query is separate from the text because "/b?" has a query that is empty, and its "?" has to
// survive the redirect.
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
  // Each UTF-8 byte of the path is escaped by itself, in upper-case hex.
  EXPECT_EQ(CanonicalRedirectTarget(Origin("", false), "/caf\xc3\xa9/"), "/caf%C3%A9/");
  // Left raw, "?" would start a query and "#" a fragment, and the client would ask for another
  // path.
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

TEST(RedirectBody, WorkedExamples) {
  // The frame around the target is 35 bytes. The 13-byte target grows to 17 as its ampersand
  // becomes a five-byte escape, which gives 52; "/a/b" needs no escape and gives 39.
  const std::string body = RedirectBody("/a/b/?x=1&y=2", "Moved Permanently");
  EXPECT_EQ(body, "<a href=\"/a/b/?x=1&amp;y=2\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(body.size(), 52u);
  EXPECT_EQ(RedirectBody("/a/b", "Moved Permanently").size(), 39u);
}

TEST(RedirectBody, EscapesMarkupButKeepsHighBytes) {
  EXPECT_EQ(RedirectBody("/?a=<'\">&\xc3\xa9", "Moved Permanently"),
            "<a href=\"/?a=&lt;&#39;&#34;&gt;&amp;\xc3\xa9\">Moved Permanently</a>.\n\n");
}

TEST(RedirectLocation, HighBytesInLowerCaseHex) {
  EXPECT_EQ(RedirectLocation("/a/b?q=\xc3\xa9"), "/a/b?q=%c3%a9");
  // Escapes start at byte 0x80: \x7f, markup and the existing %C3%A9 pass unchanged, so an encoded
  // path is not encoded twice.
  EXPECT_EQ(RedirectLocation("/caf%C3%A9/?<&>\x7f\x80\xff"), "/caf%C3%A9/?<&>\x7f%80%ff");
}

TEST(LastSegment, Table) {
  struct Case {
    const char* path;
    const char* segment;
  } cases[] = {
      {"/docs", "docs"}, {"/a/notes.txt/", "notes.txt"}, {"/a/b//", "b"}, {"/", "/"},
      {"//", "/"},       {"/my docs", "my docs"},
  };
  // Trailing slashes are skipped before the segment is taken; a path of slashes alone gives "/".
  for (const auto& c : cases) {
    EXPECT_EQ(LastSegment(c.path), c.segment) << c.path;
  }
}

TEST(RelativeLocation, QueryOnlyWhenNotEmpty) {
  // An empty query adds no "?", unlike CanonicalRedirectTarget, which keeps a bare one.
  EXPECT_EQ(RelativeLocation("./", ""), "./");
  EXPECT_EQ(RelativeLocation("./", "v=2"), "./?v=2");
  EXPECT_EQ(RelativeLocation("my docs/", "a=%20"), "my docs/?a=%20");
}

// Only the bytes that would end the path ("#", "?") or start an escape ("%")
// once a client resolves the target are escaped.
TEST(RelativeLocationEscape, Table) {
  // The target is a plain name, not yet escaped, so a "%23" in it is three literal characters and
  // becomes "%2523". The "%" of a newly written escape is not escaped again: "#" gives "%23".
  struct Case {
    const char* target;
    const char* raw_query;
    const char* location;
  } cases[] = {
      {"hash#dir/", "", "hash%23dir/"},
      {"q?dir/", "", "q%3Fdir/"},
      {"pct%dir/", "", "pct%25dir/"},
      {"../file#x", "", "../file%23x"},
      {"%23/", "", "%2523/"},
      {"a?b#c%d/", "", "a%3Fb%23c%25d/"},
      {"##??%%/", "", "%23%23%3F%3F%25%25/"},
      // The query is appended raw, its own "?" and "%" escapes included.
      {"q?dir/", "x=%3F&y=?", "q%3Fdir/?x=%3F&y=?"},
      {"./", "v=2", "./?v=2"},
      // Everything else stays as it was: spaces, UTF-8, other delimiters.
      {"my docs/", "", "my docs/"},
      {"caf\xc3\xa9/", "", "caf\xc3\xa9/"},
      {"../a;b=c&d+e'f(g)!*$,@:[]/", "", "../a;b=c&d+e'f(g)!*$,@:[]/"},
      {"back\\slash\x7f\x01/", "", "back\\slash\x7f\x01/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RelativeLocation(c.target, c.raw_query), c.location) << c.target;
  }
}

TEST(NamesIndexPage, OnlyTheLastSegmentCounts) {
  EXPECT_TRUE(NamesIndexPage("/index.html"));
  EXPECT_TRUE(NamesIndexPage("/docs/index.html"));
  // The trailing slash leaves the last segment empty.
  EXPECT_FALSE(NamesIndexPage("/docs/index.html/"));
  // Ends in index.html, but the byte before it is no slash.
  EXPECT_FALSE(NamesIndexPage("/docs/my-index.html"));
  EXPECT_FALSE(NamesIndexPage("/index.htm"));
}

// The targets are relative to the requested path. A client at /docs resolves docs/ to /docs/; one
// at /a/notes.txt/ is a level deeper, so ../ leads back to /a/ before the name. For // the last
// segment is /, hence ..//.
TEST(SlashRedirectTarget, DirectoriesGainTheSlashFilesLoseIt) {
  struct Case {
    const char* path;
    bool is_directory;
    const char* target;
  } cases[] = {
      {"/docs", true, "docs/"},
      {"/a/my docs", true, "my docs/"},
      {"/a/notes.txt/", false, "../notes.txt"},
      {"/a/b//", false, "../b"},
      {"//", false, "..//"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SlashRedirectTarget(c.path, c.is_directory), c.target) << c.path;
  }
}

}  // namespace
}  // namespace dirserve::staticsite
