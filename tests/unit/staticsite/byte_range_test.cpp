/*
 * Checks how a Range value and a file size become a list of ranges or an error text, and how the
 * lengths of ranges are added up against a size. The parsing tables go through Check, which
 * compares error and ranges together, so a rejected row also shows that no ranges are handed back.
 * No error and no ranges is an outcome of its own, given by an empty value or one with only blank
 * elements. A ByteRange holds a start and a length, not a last position: 0-499 is {0, 500}.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "staticsite/byte_range.h"

namespace dirserve::staticsite {
namespace {

// Also used as a file size, where the last valid position is kMax - 1, or 9223372036854775806.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct Case {
  std::string value;
  std::int64_t size;
  std::vector<ByteRange> ranges;
  // Left out for accepted values, so a row without it demands an empty error.
  std::string_view error = {};
};

void Check(const Case& c) {
  const RangeParseResult r = ParseRangeHeader(c.value, c.size);
  EXPECT_EQ(r.error, c.error) << '"' << c.value << "\" size " << c.size;
  EXPECT_EQ(r.ranges, c.ranges) << '"' << c.value << "\" size " << c.size;
}

// Ends are inclusive and cut to the file: 900-5000 stops at 999, giving 999 - 900 + 1 = 100 bytes.
// A suffix counts back from the end, so -200 starts at 1000 - 200 = 800, and -2000 is cut to the
// whole file. Elements that start at or past the end are dropped, and the no-overlap error appears
// only if nothing else is left.
TEST(ParseRangeHeader, ThousandByteFile) {
  const Case cases[] = {
      {"bytes=0-499", 1000, {{0, 500}}},
      {"bytes=500-", 1000, {{500, 500}}},
      {"bytes=-200", 1000, {{800, 200}}},
      {"bytes=0-", 1000, {{0, 1000}}},
      {"bytes=-2000", 1000, {{0, 1000}}},
      {"bytes=900-5000", 1000, {{900, 100}}},
      {"bytes=999-999", 1000, {{999, 1}}},
      {"bytes=1000-", 1000, {}, kNoOverlapText},
      {"bytes=-0", 1000, {}, kNoOverlapText},
      {"bytes=1000-,0-0", 1000, {{0, 0 + 1}}},
      {"bytes=1000-,2000-3000", 1000, {}, kNoOverlapText},
      // A start beyond the end drops the element before its end is looked at.
      {"bytes=1000-5", 1000, {}, kNoOverlapText},
      {"bytes=1000-abc", 1000, {}, kNoOverlapText},
      {"bytes=5-1", 1000, {}, kInvalidRangeText},
      {"bytes=abc", 1000, {}, kInvalidRangeText},
      {"bytes=--5", 1000, {}, kInvalidRangeText},
      {"Bytes=0-1", 1000, {}, kInvalidRangeText},
      {"items=0-1", 1000, {}, kInvalidRangeText},
      {"bytes", 1000, {}, kInvalidRangeText},
      {" bytes=0-1", 1000, {}, kInvalidRangeText},
      {"bytes=", 1000, {}},
      {"bytes=,", 1000, {}},
      {"bytes= , ,\t,", 1000, {}},
      {"", 1000, {}},
      {"bytes=0-,0-", 1000, {{0, 1000}, {0, 1000}}},
      {"bytes=0-9,0-9", 1000, {{0, 10}, {0, 10}}},
      {"bytes=0-499,500-999", 1000, {{0, 500}, {500, 500}}},
      {"bytes=500-999,0-0", 1000, {{500, 500}, {0, 1}}},  // header order kept
  };
  for (const Case& c : cases) {
    Check(c);
  }
}

// An element is split at its first dash and both sides are trimmed. In 1-2-3 the end is therefore
// 2-3, which is no number, while --0 is a suffix of -0. Numbers may carry a sign, which is why
// +1-+2 is accepted.
TEST(ParseRangeHeader, NumberSyntaxAndWhiteSpace) {
  const Case cases[] = {
      {"bytes= 0 - 4 ,\t-3\t", 10, {{0, 5}, {7, 3}}},
      {"bytes=\r\n\v\f1-2", 10, {{1, 2}}},
      {"bytes=+1-+2", 10, {{1, 2}}},
      {"bytes=-+3", 10, {{7, 3}}},
      {"bytes=1-2-3", 10, {}, kInvalidRangeText},
      {"bytes=1--2", 10, {}, kInvalidRangeText},  // end -2 is smaller than the start
      {"bytes=-1-2", 10, {}, kInvalidRangeText},
      {"bytes=1 2-3", 10, {}, kInvalidRangeText},
      {"bytes=0x1-2", 10, {}, kInvalidRangeText},
      {"bytes=1-2a", 10, {}, kInvalidRangeText},
      {"bytes=+-1-2", 10, {}, kInvalidRangeText},
      {"bytes=-", 10, {}, kInvalidRangeText},
      {"bytes=1", 10, {}, kInvalidRangeText},
      {"bytes=-1--", 10, {}, kInvalidRangeText},
      {"bytes=--0", 10, {}, kNoOverlapText},  // a suffix of "-0" is zero bytes
      // A failure anywhere ends the parse, whatever came before.
      {"bytes=0-1,x", 10, {}, kInvalidRangeText},
      {"bytes=20-,x", 10, {}, kInvalidRangeText},
      // Unicode white space around elements and numbers (NBSP, ideographic
      // space, NEL, line separator, en quad).
      {"bytes=\xC2\xA0"
       "1-2\xE3\x80\x80",
       10,
       {{1, 2}}},
      {"bytes=1\xC2\x85-\xE2\x80\xA8"
       "2,\xE2\x80\x80-1",
       10,
       {{1, 2}, {9, 1}}},
      {"bytes=\xE2\x80\x8B"
       "1-2",
       10,
       {},
       kInvalidRangeText},  // zero width space is not space
      {"bytes=\xC2"
       "1-2",
       10,
       {},
       kInvalidRangeText},
  };
  for (const Case& c : cases) {
    Check(c);
  }
}

// Numbers must fit a signed 64-bit integer: 9223372036854775807 parses and is then cut to the
// file, but one more is a syntax error. The cut has to come before the length is worked out, since
// 0-9223372036854775807 would otherwise need a length of kMax + 1. The last row sits just above
// 2^32, where positions held in 32 bits would be wrong.
TEST(ParseRangeHeader, EmptyFilesAndHugeNumbers) {
  const Case cases[] = {
      {"bytes=0-", 0, {}, kNoOverlapText},
      {"bytes=-5", 0, {}, kNoOverlapText},
      {"bytes=0-0", 0, {}, kNoOverlapText},
      {"bytes=", 0, {}},
      {"bytes=x", 0, {}, kInvalidRangeText},
      {"bytes=9223372036854775807-", 10, {}, kNoOverlapText},
      {"bytes=9223372036854775808-", 10, {}, kInvalidRangeText},
      {"bytes=0-9223372036854775807", 10, {{0, 10}}},
      {"bytes=0-9223372036854775808", 10, {}, kInvalidRangeText},
      {"bytes=-9223372036854775807", 10, {{0, 10}}},
      {"bytes=--9223372036854775808", 10, {}, kInvalidRangeText},
      {"bytes=-99999999999999999999", 10, {}, kInvalidRangeText},
      {"bytes=0-", kMax, {{0, kMax}}},
      {"bytes=-9223372036854775807", kMax, {{0, kMax}}},
      {"bytes=9223372036854775806-", kMax, {{kMax - 1, 1}}},
      {"bytes=9223372036854775806-9223372036854775807", kMax, {{kMax - 1, 1}}},
      {"bytes=1-9223372036854775807", kMax, {{1, kMax - 1}}},
      {"bytes=4294967296-4294967305", 4294967306LL, {{4294967296LL, 10}}},
  };
  for (const Case& c : cases) {
    Check(c);
  }
}

// Only a sum greater than the size counts, so ranges covering the file exactly pass. Overlapping
// ranges are counted in full each time.
TEST(RangesExceedSize, SumsWithoutOverflow) {
  EXPECT_FALSE(RangesExceedSize({}, 0));
  EXPECT_FALSE(RangesExceedSize({{0, 500}, {500, 500}}, 1000));
  EXPECT_TRUE(RangesExceedSize({{0, 1000}, {0, 1}}, 1000));
  EXPECT_FALSE(RangesExceedSize({{0, kMax}}, kMax));
  // A wrapping 64-bit sum of these three lengths would come out as kMax - 2 and seem to fit.
  EXPECT_TRUE(RangesExceedSize({{0, kMax}, {0, kMax}, {0, kMax}}, kMax));
  EXPECT_TRUE(RangesExceedSize({{kMax - 1, 1}, {0, kMax}}, kMax));
}

// Values of far more elements than one parsing step reads give what they give in one go: every
// range in order, a failure anywhere discards the rest, and dropped elements still count.
TEST(ParseRangeHeader, ValuesOfManyElements) {
  // Joins n copies with commas and none in front: two copies of 3-4 give bytes=3-4,3-4.
  auto repeated = [](std::string_view element, int n) {
    std::string value = "bytes=";
    for (int i = 0; i < n; ++i) {
      value.append(i == 0 ? "" : ",").append(element);
    }
    return value;
  };
  constexpr int kMany = 10000;
  // Parentheses ask for kMany copies of one range; 3-4 is two bytes starting at 3.
  const std::vector<ByteRange> many_ranges(kMany, ByteRange{3, 2});
  // In the last row the appended 0-0 joins the final blank, so 9999 blank elements are skipped and
  // one range remains.
  const Case cases[] = {
      {repeated("3-4", kMany), 1000, many_ranges},
      {repeated("3-4", kMany) + ",x", 1000, {}, kInvalidRangeText},
      {repeated("2000-", kMany), 1000, {}, kNoOverlapText},
      {repeated("2000-", kMany) + ", -1", 1000, {{999, 1}}},
      {repeated(" ", kMany) + "0-0", 1000, {{0, 1}}},
  };
  for (const Case& c : cases) {
    Check(c);
  }
}

}  // namespace
}  // namespace dirserve::staticsite
