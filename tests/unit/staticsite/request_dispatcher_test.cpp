/*
 * Pins down, with one table of pattern and path pairs, when a dispatch pattern covers a request
 * path.
 */
#include "staticsite/request_dispatcher.h"

#include <gtest/gtest.h>

namespace dirserve::staticsite {
namespace {

// A pattern ending in "/" needs that slash in the path too, so "/a/" rejects "/a" and "/ab";
// without it, only the exact path matches.
TEST(PatternCovers, TrailingSlashCoversThePrefix) {
  struct Case {
    const char* pattern;
    const char* path;
    bool covers;
  } cases[] = {
      {"/", "/", true},
      {"/", "/a/b", true},
      {"/", "", false},
      {"/", "a", false},
      {"/", "192.0.2.10:443", false},
      {"/a/", "/a/b", true},
      {"/a/", "/a", false},
      {"/a/", "/ab", false},
      {"/a", "/a", true},
      {"/a", "/a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PatternCovers(c.pattern, c.path), c.covers) << c.pattern << " " << c.path;
  }
}

}  // namespace
}  // namespace dirserve::staticsite
