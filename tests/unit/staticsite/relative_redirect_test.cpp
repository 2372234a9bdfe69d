/*
 * Checks by table and by direct calls the two string helpers that supply a relative redirect's
 * last path segment and its target with query.
 */
#include "staticsite/relative_redirect.h"

#include <gtest/gtest.h>

namespace dirserve::staticsite {
namespace {

// Trailing slashes don't count, so "/a/b//" yields "b"; a path of slashes alone yields "/", not an
// empty string.
TEST(LastSegment, Table) {
  struct Case {
    const char* path;
    const char* segment;
  } cases[] = {
      {"/docs", "docs"}, {"/a/notes.txt/", "notes.txt"}, {"/a/b//", "b"}, {"/", "/"},
      {"//", "/"},       {"/my docs", "my docs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LastSegment(c.path), c.segment) << c.path;
  }
}

TEST(RelativeLocation, QueryOnlyWhenNotEmpty) {
  EXPECT_EQ(RelativeLocation("./", ""), "./");
  EXPECT_EQ(RelativeLocation("./", "v=2"), "./?v=2");
  EXPECT_EQ(RelativeLocation("my docs/", "a=%20"), "my docs/?a=%20");
}

}  // namespace
}  // namespace dirserve::staticsite
