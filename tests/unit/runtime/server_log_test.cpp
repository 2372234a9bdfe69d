// The log entry: its date header and the line feed rule.
#include "runtime/server_log.h"

#include <gtest/gtest.h>

#include <ctime>

namespace dirserve::runtime {
namespace {

TEST(FormatLogEntry, HeaderAndLineFeedRule) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 124 and 4 must print as 2024 and 05.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 1;
  t.tm_hour = 3;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(FormatLogEntry(t, "http: x"), "2024/05/01 03:05:07 http: x\n");
  EXPECT_EQ(FormatLogEntry(t, "http: x\n"), "2024/05/01 03:05:07 http: x\n");
  EXPECT_EQ(FormatLogEntry(t, ""), "2024/05/01 03:05:07 \n");
  // A line feed inside the text stays, and one is still added because the text doesn't end in one.
  EXPECT_EQ(FormatLogEntry(t, "a\nb"), "2024/05/01 03:05:07 a\nb\n");
  EXPECT_EQ(FormatLogEntry(t, "\n"), "2024/05/01 03:05:07 \n");
  // A five-digit year widens the header instead of being cut.
  t.tm_year = 10000 - 1900;
  t.tm_hour = 23;
  EXPECT_EQ(FormatLogEntry(t, "y"), "10000/05/01 23:05:07 y\n");
}

}  // namespace
}  // namespace dirserve::runtime
