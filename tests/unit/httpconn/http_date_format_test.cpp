/*
 * Checks the text written for seconds since the Unix epoch, from the first second of year 1,
 * through negative values, the epoch and a leap day, to the first second of a five-digit year.
 */
#include <gtest/gtest.h>

#include "httpconn/http_date.h"

namespace dirserve::httpconn {
namespace {

TEST(HttpDateFormat, KnownInstants) {
  struct Case {
    std::int64_t secs;
    const char* text;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-62135596800, "Mon, 01 Jan 0001 00:00:00 GMT"},
      {253402300800, "Sat, 01 Jan 10000 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpDate(c.secs), c.text) << c.secs;
  }
}

}  // namespace
}  // namespace dirserve::httpconn
