/*
 * Reads HTTP date texts in three layouts back to seconds since the Unix epoch, and checks which
 * texts give no value at all. Two tables hold the accepted and the refused spellings. A last test
 * feeds the writer's output to the reader, so it fails when the two no longer agree on a date.
 */
#include <gtest/gtest.h>

#include "httpconn/http_date.h"

namespace dirserve::httpconn {
namespace {

constexpr std::int64_t kNov1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// Day and month names match in any letter case. The rows for 68 and 69 pin where two-digit years
// change century: 69 gives -1, the last second of 1969, while 68 lands in the next century.
TEST(HttpDateParse, AcceptsTheThreeForms) {
  struct Case {
    const char* text;
    std::int64_t secs;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kNov1994},
      {"sUN, 06 nOV 1994 08:49:37 GMT", kNov1994},
      // The day name must be a name but need not agree with the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", kNov1994},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Mon, 01 Jan 0001 00:00:00 GMT", -62135596800},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kNov1994},
      {"SUNDAY, 06-NOV-94 08:49:37 UTC", kNov1994},
      {"Wednesday, 31-Dec-69 23:59:59 GMT", -1},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Sunday, 01-Jan-68 00:00:00 GMT", 3092601600},  // 2068
      {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
      {"Sun Nov  6 08:49:37 1994", kNov1994},
      {"Sun Nov 6 08:49:37 1994", kNov1994},
      {"Sun Nov 06 08:49:37 1994", kNov1994},
      {"sun nov 16 08:49:37 1994", kNov1994 + 10 * 86400},
      {"Thu Feb 29 12:00:00 2024", 1709208000},
  };
  for (const auto& c : cases) {
    const auto got = ParseHttpDate(c.text);
    // Stops the test at the first refused text, because reading the value of an empty optional is
    // undefined.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.secs) << c.text;
  }
}

// What one form allows does not carry over to another: a one-digit day passes in the form without
// a zone, yet "Sun, 6 Nov 1994" is refused with GMT behind it.
TEST(HttpDateParse, RejectsMalformedAndOutOfRange) {
  const char* cases[] = {
      "",
      "Sun, 06 Nov 1994 08:49:37 GMT ",  // text left over
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "Sun, 06 Nov 1994 08:49:37 UTC",  // UTC only in the RFC 850 form
      "Sun, 06 Nov 1994 08:49:37",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun,  6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37.5 GMT",
      "Sun  06 Nov 1994 08:49:37 GMT",
      "Xyz, 06 Nov 1994 08:49:37 GMT",
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Foo 1994 08:49:37 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",
      "Sun, 29 Feb 1900 08:49:37 GMT",  // not a leap year
      "Sun, 29 Feb 2023 08:49:37 GMT",
      "Sun, 32 Jan 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 23:60:00 GMT",
      "Sun, 06 Nov 1994 23:59:60 GMT",
      "Sun, 06 Nov 1994 +8:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMTX",
      "Sunday, 06-Nov-94 08:49:37 EST",
      "Sunday, 06-Nov-94 08:49:37",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sunday, 31-Apr-94 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 GMT ",
      "Sun Nov  6 08:49:37 1994 ",
      "Sun Nov   6 08:49:37 1994",
      "Sun Nov  16 08:49:37 1994",
      "Sun Nov 6  08:49:37 1994",
      "Sun Nov  6 08:49:37 94",
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sun Nov 31 08:49:37 1994",
      "Sun Nov  0 08:49:37 1994",
      "Sun, Nov  6 08:49:37 1994",
      "Sunday Nov  6 08:49:37 1994",
      "784111777",
  };
  for (const char* c : cases) {
    // The quotes in the message make the empty text and stray spaces at either end visible.
    EXPECT_FALSE(ParseHttpDate(c).has_value()) << '"' << c << '"';
  }
  // A NUL inside the value is just another wrong byte.
  EXPECT_FALSE(ParseHttpDate(std::string_view("Sun, 06 Nov 1994 08:49:37 GMT\0", 30)));
}

// The step is 997 days and 3607 seconds, so successive dates move on by three weekdays and by an
// hour and seven seconds; 3663 dates span the whole range.
TEST(HttpDateParse, RoundTripsWhatTheWriterWrites) {
  // Every written date in four-digit years reads back as the same second.
  for (std::int64_t t = -62135596800; t <= 253402300799; t += 86400LL * 997 + 3607) {
    const std::string text = HttpDate(t);
    const auto got = ParseHttpDate(text);
    ASSERT_TRUE(got.has_value()) << text;
    ASSERT_EQ(*got, t) << text;
  }
}

}  // namespace
}  // namespace dirserve::httpconn
