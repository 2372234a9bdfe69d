// ASCII text rules: case folding of the letters alone, the six space bytes and
// trimming by them.
#include "text/ascii_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace dirserve::text {
namespace {

TEST(AsciiText, CaseIsFoldedForAsciiLettersOnly) {
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Keep-Alive", "keep-ALIVE"));
  EXPECT_TRUE(EqualsIgnoreAsciiCase("", ""));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("close", "closed"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("@", "`"));  // one below 'A' and one below 'a'
  EXPECT_FALSE(EqualsIgnoreAsciiCase("[", "{"));  // one past 'Z' and one past 'z'
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC3\x89", "\xC3\xA9"));
  EXPECT_EQ(AsciiLowerCase("HTTP-Ü"), "http-Ü");
  EXPECT_EQ(AsciiUpper('z'), 'Z');
  EXPECT_EQ(AsciiUpper('{'), '{');
}

TEST(AsciiText, SpaceIsTheSixAsciiSpaceBytes) {
  for (int c = 0; c < 256; ++c) {
    const bool expected = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(IsAsciiSpace(static_cast<char>(c)), expected) << c;
  }
  EXPECT_EQ(TrimAsciiSpace(" \t\n\v\f\ra b\r\n"), "a b");
  EXPECT_EQ(TrimAsciiSpace(" \t "), "");
  // NEL and NO-BREAK SPACE are Unicode space, not ASCII space.
  EXPECT_EQ(TrimAsciiSpace("\xC2\x85x\xC2\xA0"), "\xC2\x85x\xC2\xA0");
}

}  // namespace
}  // namespace dirserve::text
