// The bytes a relative redirect target escapes: only those that would end the
// path ("#", "?") or start an escape ("%") once a client resolves it.
#include <gtest/gtest.h>

#include "staticsite/relative_redirect.h"

namespace dirserve::staticsite {
namespace {

TEST(RelativeLocationEscape, Table) {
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

}  // namespace
}  // namespace dirserve::staticsite
