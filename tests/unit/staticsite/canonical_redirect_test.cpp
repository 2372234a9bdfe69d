/*
 * Checks both texts built from a redirect target: the HTML body, which escapes markup, and the
 * location, which percent-encodes bytes from 0x80 up.
 */
#include "staticsite/canonical_redirect.h"

#include <gtest/gtest.h>

namespace dirserve::staticsite {
namespace {

TEST(RedirectBody, WorkedExamples) {
  const std::string body = RedirectBody("/a/b/?x=1&y=2", "Moved Permanently");
  EXPECT_EQ(body, "<a href=\"/a/b/?x=1&amp;y=2\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(body.size(), 52u);
  EXPECT_EQ(RedirectBody("/a/b", "Moved Permanently").size(), 39u);
}

TEST(RedirectBody, EscapesMarkupButKeepsHighBytes) {
  EXPECT_EQ(RedirectBody("/?a=<'\">&\xc3\xa9", "Moved Permanently"),
            "<a href=\"/?a=&lt;&#39;&#34;&gt;&amp;\xc3\xa9\">Moved Permanently</a>.\n\n");
}

// Escapes already in the target keep their upper-case digits, and 0x7f, just below the limit,
// passes unchanged.
TEST(RedirectLocation, HighBytesInLowerCaseHex) {
  EXPECT_EQ(RedirectLocation("/a/b?q=\xc3\xa9"), "/a/b?q=%c3%a9");
  EXPECT_EQ(RedirectLocation("/caf%C3%A9/?<&>\x7f\x80\xff"), "/caf%C3%A9/?<&>\x7f%80%ff");
}

}  // namespace
}  // namespace dirserve::staticsite
