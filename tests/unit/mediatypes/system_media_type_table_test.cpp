// The process-wide table behind TypeForExtension: untouched until the first
// lookup, then filled once however many threads ask at the same moment.
// Alone in its executable so that no other test fills it first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediatypes/media_type_table.h"
#include "support/run_together.h"

namespace dirserve::mediatypes {
namespace {

using dirserve::testing::RunTogether;

TEST(SystemMediaTypeTable, ConcurrentFirstLookupsFillOnce) {
  ASSERT_EQ(SystemMediaTypeTable().fill_count(), 0u);

  constexpr int kThreads = 16;
  std::vector<std::string> seen(kThreads);
  RunTogether(kThreads, [&](int t) {
    seen[t] = std::string(TypeForExtension(".HTML")) + "|" +
              std::string(TypeForExtension(".no-such-extension"));
  });
  EXPECT_EQ(SystemMediaTypeTable().fill_count(), 1u);
  // What the system files say varies by machine; every thread must agree.
  for (const std::string& s : seen) {
    EXPECT_EQ(s, seen[0]);
  }
  EXPECT_TRUE(seen[0].ends_with("|")) << seen[0];
  EXPECT_NE(seen[0], "|");
  EXPECT_EQ(TypeForExtension(".HTML").data(), SystemMediaTypeTable().Lookup(".HTML").data());
}

}  // namespace
}  // namespace dirserve::mediatypes
