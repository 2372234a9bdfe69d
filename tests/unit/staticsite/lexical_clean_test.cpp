/*
 * Pins the lexical path cleaner to a table of inputs and results, then uses it as the yardstick
 * for the predicate that recognises a clean rooted path.
 */
#include "staticsite/lexical_clean.h"

#include <gtest/gtest.h>

namespace dirserve::staticsite {
namespace {

TEST(LexicalClean, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a//b/./c/..", "/a/b"},
      {"/../../etc", "/etc"},
      {"/docs/", "/docs"},
      {".//a", "a"},
      {".///", "."},
      {"../site/a", "../site/a"},
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/a/..", "/"},
      {"a/../..", ".."},
      {"../../a/../b", "../../b"},
      {"a/b/../../../c", "../c"},
      {"/a/.../b", "/a/.../b"},
      {"/..a/b..", "/..a/b.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LexicalClean(c.in), c.out) << c.in;
  }
}

TEST(LexicalClean, KeepsEveryOtherByte) {
  // The length 14 is explicit because the bytes include a NUL; built from the literal alone, the
  // string would stop after \xff.
  const std::string in("/a\\b/c d:e/\xff\x00x", 14);
  EXPECT_EQ(LexicalClean(in), in);
}

TEST(IsCleanRootedPath, AgreesWithCleaning) {
  const char* paths[] = {"/",    "/a",   "/a/b", "",      "a",     "/a/",  "//",
                         "/a/.", "/./a", "/..",  "/a/..", "/a//b", "/...", "/.a"};
  for (const char* p : paths) {
    const bool rooted = p[0] == '/';
    // "a" cleans to itself but is not rooted, so equality alone is not enough.
    EXPECT_EQ(IsCleanRootedPath(p), rooted && LexicalClean(p) == p) << p;
  }
}

}  // namespace
}  // namespace dirserve::staticsite
