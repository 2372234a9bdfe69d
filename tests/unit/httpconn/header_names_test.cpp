/*
 * Checks two header helpers against tables of inputs and expected results: the canonical spelling
 * of a field name and the search for a token in a comma-separated value.
 */
#include "httpconn/header_names.h"

#include <gtest/gtest.h>

namespace dirserve::httpconn {
namespace {

// A name holding a space or a non-ASCII byte comes back unchanged, without even a capital first
// letter.
TEST(CanonicalHeaderName, Forms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"content-length", "Content-Length"},
      {"x-FOO-bar", "X-Foo-Bar"},
      {"HOST", "Host"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"Bad Name", "Bad Name"},
      {"na\xc3\xafve", "na\xc3\xafve"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanonicalHeaderName(c.in), c.out) << c.in;
  }
}

// A token must match a whole list item, ignoring case and surrounding blanks; "close;q=1" does not
// count as close.
TEST(HasToken, Delimiters) {
  struct Case {
    const char* value;
    const char* token;
    bool want;
  } cases[] = {
      {"close", "close", true},
      {"Keep-Alive", "keep-alive", true},
      {"foo, close", "close", true},
      {"foo,\tCLOSE ,x", "close", true},
      {"closed", "close", false},
      {"xclose", "close", false},
      {"100-continue", "100-continue", true},
      {"", "close", false},
      {"close;q=1", "close", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasToken(c.value, c.token), c.want) << c.value;
  }
}

}  // namespace
}  // namespace dirserve::httpconn
