/*
 * Tables the cleaning of decoded paths into rooted ones without empty, . or .. elements, and tries
 * every byte value to find which ones path encoding leaves alone.
 */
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
    // Ties the two functions together: a path is canonical exactly when cleaning gives it back
    // unchanged, so the empty path is not.
    EXPECT_EQ(IsCanonicalPath(c.decoded), c.decoded == c.canonical) << c.decoded;
  }
}

TEST(AppendPathEncoded, KeepsExactlyTheUnreservedSet) {
  std::string kept;
  for (int c = 0; c < 256; ++c) {
    std::string out;
    AppendPathEncoded(out, std::string(1, static_cast<char>(c)));
    // An escape takes three bytes, so a single byte means it was kept. Going upwards leaves kept
    // in byte order, as compared below.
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

}  // namespace
}  // namespace dirserve::staticsite
