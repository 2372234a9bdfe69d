/*
 * Runs the conditional-request rules against sets of request headers and a file's modification
 * time. Map turns a row's header list into request fields, DecidePreconditions returns a verdict
 * and the Range value still in force, and Label and Name make a failing row readable. The verdict
 * table has rows without Range and expects that value to be empty; the If-Range table expects each
 * row to proceed and looks at the value instead. Two smaller tests cover the If-Modified-Since
 * check on a parsed request and the entity-tag scanner.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "httpconn/header_names.h"
#include "staticsite/preconditions.h"

namespace dirserve::staticsite {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The file under test was modified at 08:49:37.5 on 6 Nov 1994.
constexpr ModTime kMtime{784111777, 500000000};
// Header dates carry whole seconds, so this is kMtime without its half second. The comparison has
// to drop the fraction too, or the file would look newer than its own date.
constexpr const char* kLastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kSecondEarlier = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kFuture = "Fri, 31 Dec 9999 23:59:59 GMT";
// Counts as unset for If-Modified-Since and If-Unmodified-Since, but If-Range still compares it as
// a date.
constexpr ModTime kEpoch{0, 0};

httpconn::RequestFields Map(const Headers& headers) {
  httpconn::RequestFields map;
  for (const auto& [name, value] : headers) {
    map.Add(name, value);
  }
  return map;
}

// A case as it reads in a failure message: the method, then each field.
std::string Label(const std::string& method, const Headers& headers) {
  std::string label = method;
  for (const auto& [n, v] : headers) {
    label += " | " + n + ": " + v;
  }
  return label;
}

const char* Name(PreconditionVerdict v) {
  switch (v) {
    case PreconditionVerdict::kProceed:
      return "proceed";
    case PreconditionVerdict::kNotModified:
      return "304";
    case PreconditionVerdict::kPreconditionFailed:
      return "412";
  }
  return "?";
}

// DecidePreconditions is given no entity tag for the file, so a quoted tag matches nothing, while
// "*" matches. If-None-Match displaces If-Modified-Since: "abc" with kLastModified proceeds,
// though the date alone gives 304. If-Match displaces If-Unmodified-Since in the same way. In a
// list the scan goes on past well-formed tags, so "abc", * matches, while "ab"c", * stops at the c
// after the tag and does not reach the star.
TEST(DecidePreconditions, HeaderSetsAndTheirOutcomes) {
  using enum PreconditionVerdict;
  struct Case {
    // Compared with its case: "get" is not GET, so its If-Modified-Since is ignored.
    const char* method;
    Headers headers;
    PreconditionVerdict want;
    // A row that leaves this out uses kMtime. For the dates to be ignored the nanoseconds must be
    // zero as well: {0, 1} falls in second 0, which is later than the header's second -1, hence
    // 412.
    ModTime mtime = kMtime;
  } cases[] = {
      {"GET", {}, kProceed},
      // If-Modified-Since.
      {"GET", {{"If-Modified-Since", kLastModified}}, kNotModified},
      {"HEAD", {{"If-Modified-Since", kLastModified}}, kNotModified},
      {"GET", {{"If-Modified-Since", kSecondEarlier}}, kProceed},
      {"GET", {{"If-Modified-Since", kFuture}}, kNotModified},
      {"GET", {{"If-Modified-Since", "yesterday"}}, kProceed},
      {"GET", {{"If-Modified-Since", ""}}, kProceed},
      {"POST", {{"If-Modified-Since", kLastModified}}, kProceed},
      {"get", {{"If-Modified-Since", kLastModified}}, kProceed},
      {"GET", {{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}, kNotModified},
      {"GET", {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, kNotModified},
      // Only the first value of a header counts.
      {"GET",
       {{"If-Modified-Since", kSecondEarlier}, {"If-Modified-Since", kLastModified}},
       kProceed},
      // If-None-Match.
      {"GET", {{"If-None-Match", "*"}}, kNotModified},
      {"HEAD", {{"If-None-Match", "*"}}, kNotModified},
      {"POST", {{"If-None-Match", "*"}}, kPreconditionFailed},
      {"GET", {{"If-None-Match", "\"abc\""}}, kProceed},
      {"GET", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kLastModified}}, kProceed},
      {"GET", {{"If-None-Match", "\"abc\","}}, kProceed},
      {"GET", {{"If-None-Match", ","}}, kProceed},
      {"GET", {{"If-None-Match", "W/\"abc\", *"}}, kNotModified},
      {"GET", {{"If-None-Match", "abc, *"}}, kProceed},  // malformed element ends the scan
      // If-Match.
      {"GET", {{"If-Match", "*"}}, kProceed},
      {"POST", {{"If-Match", "*"}}, kProceed},
      {"GET", {{"If-Match", "\"abc\""}}, kPreconditionFailed},
      {"GET", {{"If-Match", "\"abc\", W/\"def\""}}, kPreconditionFailed},
      {"GET", {{"If-Match", "\"abc\", *"}}, kProceed},
      {"GET", {{"If-Match", " , ,\t\"abc\" ,*"}}, kProceed},
      {"GET", {{"If-Match", "abc, *"}}, kPreconditionFailed},
      {"GET", {{"If-Match", "\"ab\"c\", *"}}, kPreconditionFailed},
      {"GET", {{"If-Match", ","}}, kPreconditionFailed},
      // If-Unmodified-Since, for every method.
      {"GET", {{"If-Unmodified-Since", kSecondEarlier}}, kPreconditionFailed},
      {"POST", {{"If-Unmodified-Since", kSecondEarlier}}, kPreconditionFailed},
      {"PUT", {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:00:00 GMT"}}, kPreconditionFailed},
      {"GET", {{"If-Unmodified-Since", kLastModified}}, kProceed},
      {"GET", {{"If-Unmodified-Since", "garbage"}}, kProceed},
      {"GET", {{"If-Match", "*"}, {"If-Unmodified-Since", kSecondEarlier}}, kProceed},
      // If-Match / If-Unmodified-Since come before If-None-Match.
      {"GET", {{"If-Match", "\"x\""}, {"If-None-Match", "*"}}, kPreconditionFailed},
      {"GET",
       {{"If-Unmodified-Since", kSecondEarlier}, {"If-Modified-Since", kLastModified}},
       kPreconditionFailed},
      // An unset modification time ignores the dates.
      {"GET", {{"If-Modified-Since", kFuture}}, kProceed, kEpoch},
      {"GET", {{"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, kProceed, kEpoch},
      {"GET",
       {{"If-Unmodified-Since", "Mon, 01 Jan 0001 00:00:00 GMT"}},
       kProceed,
       ModTime{ModTime::kZeroInstant, 0}},
      // One nanosecond past the epoch is a set time.
      {"GET",
       {{"If-Unmodified-Since", "Wed, 31 Dec 1969 23:59:59 GMT"}},
       kPreconditionFailed,
       ModTime{0, 1}},
  };
  for (const auto& c : cases) {
    const httpconn::RequestFields map = Map(c.headers);
    const PreconditionDecision d = DecidePreconditions(c.method, map, c.mtime);
    const std::string label = Label(c.method, c.headers);
    EXPECT_STREQ(Name(d.verdict), Name(c.want)) << label;
    EXPECT_TRUE(d.range_value.empty()) << label;
  }
}

// If-Range needs the date to equal the file's second exactly, so kFuture drops the range although
// it satisfies If-Modified-Since. Tags cannot match and drop it as well. For POST the header is
// ignored and the range stays.
TEST(DecidePreconditions, RangeValueSurvivesOnlyAPassingIfRange) {
  struct Case {
    const char* method;
    Headers headers;
    const char* want_range;
    ModTime mtime = kMtime;
  } cases[] = {
      {"GET", {{"Range", "bytes=0-4"}}, "bytes=0-4"},
      {"GET", {{"Range", "bytes=0-4"}, {"Range", "bytes=5-9"}}, "bytes=0-4"},
      {"GET", {{"Range", "bytes=0-4"}, {"If-Range", kLastModified}}, "bytes=0-4"},
      {"HEAD",
       {{"Range", "bytes=0-4"}, {"If-Range", "Sunday, 06-Nov-94 08:49:37 GMT"}},
       "bytes=0-4"},
      {"GET", {{"Range", "bytes=0-4"}, {"If-Range", kSecondEarlier}}, ""},
      {"GET", {{"Range", "bytes=0-4"}, {"If-Range", kFuture}}, ""},
      {"GET", {{"Range", "bytes=0-4"}, {"If-Range", "\"abc\""}}, ""},
      {"GET", {{"Range", "bytes=0-4"}, {"If-Range", " W/\"abc\" trailing"}}, ""},
      {"GET", {{"Range", "bytes=0-4"}, {"If-Range", "not a date"}}, ""},
      {"POST", {{"Range", "bytes=0-4"}, {"If-Range", "\"abc\""}}, "bytes=0-4"},
      {"POST", {{"Range", "bytes=0-4"}, {"If-Range", kSecondEarlier}}, "bytes=0-4"},
      // The epoch is a date like any other here; only the zero instant fails.
      {"GET",
       {{"Range", "bytes=0-4"}, {"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}},
       "bytes=0-4",
       kEpoch},
      {"GET",
       {{"Range", "bytes=0-4"}, {"If-Range", "Mon, 01 Jan 0001 00:00:00 GMT"}},
       "",
       ModTime{ModTime::kZeroInstant, 0}},
  };
  for (const auto& c : cases) {
    const httpconn::RequestFields map = Map(c.headers);
    const PreconditionDecision d = DecidePreconditions(c.method, map, c.mtime);
    const std::string label = Label(c.method, c.headers);
    // A failed If-Range does not fail the request: it clears the range and the request goes on as
    // if Range had not been sent.
    EXPECT_EQ(d.verdict, PreconditionVerdict::kProceed) << label;
    EXPECT_EQ(d.range_value, c.want_range) << label;
  }
}

TEST(IfModifiedSinceTest, FromTheParsedRequest) {
  httpconn::ParsedRequest request;
  request.method = "GET";
  EXPECT_EQ(IfModifiedSinceTest(request, kMtime), ModifiedOutcome::kNotApplicable);
  request.header.Add("If-Modified-Since", kSecondEarlier);
  EXPECT_EQ(IfModifiedSinceTest(request, kMtime), ModifiedOutcome::kModified);
  // Set has to replace the value added under the other spelling; the earlier one would otherwise
  // count first and still give kModified.
  request.header.Set("if-modified-since", kLastModified);
  EXPECT_EQ(IfModifiedSinceTest(request, kMtime), ModifiedOutcome::kNotModified);
  // The header is still there, so the method alone makes the test not applicable.
  request.method = "OPTIONS";
  EXPECT_EQ(IfModifiedSinceTest(request, kMtime), ModifiedOutcome::kNotApplicable);
}

TEST(EntityTagList, TagSyntax) {
  struct Case {
    const char* text;
    // Length of the tag at the start of the text, quotes and W/ included: W/"abc" is 2 + 5 = 7.
    // Zero means no tag there. What follows the closing quote is not counted, so "a"b gives 3.
    std::size_t length;
  } cases[] = {
      {"\"\"", 2},      {"\"abc\"", 5}, {"W/\"abc\"", 7}, {"\"a\"b", 3},  {"\"\x80\xff!#~\"", 7},
      {"w/\"abc\"", 0}, {"abc", 0},     {"\"abc", 0},     {"\"a b\"", 0}, {"\"a\x7f\"", 0},
      {"W/", 0},        {"W/abc", 0},   {"", 0},          {"\"\t\"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EntityTagLength(c.text), c.length) << c.text;
  }
}

}  // namespace
}  // namespace dirserve::staticsite
