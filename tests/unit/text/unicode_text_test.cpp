// Unicode text: UTF-8 decoding, trimming by White_Space and the printable set,
// the rules the Range value and the option messages share with the type files.
#include "text/unicode_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace dirserve::text {
namespace {

TEST(DecodeUtf8, TakesShortestFormsOfScalarValuesOnly) {
  struct Case {
    std::string_view bytes;
    DecodedChar expected;
  };
  const Case cases[] = {
      {"A", {'A', 1, true}},
      {"\xC3\xA9x", {0xE9, 2, true}},
      {"\xE2\x82\xAC", {0x20AC, 3, true}},
      {"\xF0\x9F\x98\x80", {0x1F600, 4, true}},
      {"\xC0\xAF", {0, 1, false}},          // overlong
      {"\xE0\x80\xAF", {0, 1, false}},      // overlong
      {"\xED\xA0\x80", {0, 1, false}},      // surrogate
      {"\xF4\x90\x80\x80", {0, 1, false}},  // above U+10FFFF
      {"\xE2\x82", {0, 1, false}},          // cut short
      {"\x80", {0, 1, false}},              // continuation byte first
  };
  for (const Case& c : cases) {
    const DecodedChar d = DecodeUtf8(c.bytes, 0);
    EXPECT_EQ(d.valid, c.expected.valid) << c.bytes;
    EXPECT_EQ(d.code, c.expected.code) << c.bytes;
    EXPECT_EQ(d.length, c.expected.length) << c.bytes;
  }
}

TEST(TrimUnicodeWhiteSpace, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" 1-2 ", "1-2"},
      {"\xC2\x85\xC2\xA0"
       "5\xE1\x9A\x80",
       "5"},
      {"\xE2\x80\x80\xE2\x80\x8A"
       "5\xE2\x80\xA8\xE2\x80\xA9",
       "5"},
      {"\xE2\x80\xAF\xE2\x81\x9F"
       "5\xE3\x80\x80",
       "5"},
      {"1 2", "1 2"},  // inner space stays
      {"\xE2\x80\x8B"
       "5",
       "\xE2\x80\x8B"
       "5"},               // zero-width space is not White_Space
      {"5\xA0", "5\xA0"},  // a lone continuation byte is no space
      {"\x80\xC2\xA0", "\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimUnicodeWhiteSpace(c.text), c.trimmed) << c.text;
  }
}

TEST(IsPrintable, LettersAndSymbolsButNoControlsOrFormatCharacters) {
  EXPECT_TRUE(IsPrintable(' '));
  EXPECT_TRUE(IsPrintable('~'));
  EXPECT_TRUE(IsPrintable(0xE9));
  EXPECT_TRUE(IsPrintable(0x1F600));
  EXPECT_FALSE(IsPrintable(0x7F));
  EXPECT_FALSE(IsPrintable(0xA0));
  EXPECT_FALSE(IsPrintable(0xAD));
  EXPECT_FALSE(IsPrintable(0x200B));
  EXPECT_FALSE(IsPrintable(0x10FFFF));
}

}  // namespace
}  // namespace dirserve::text
