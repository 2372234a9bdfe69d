// The small text rules of HTTP: tokens, trimming, signed decimals and the
// chunk-size line.
#include "httpconn/http_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace dirserve::httpconn {
namespace {

// Each test feeds fixed inputs to the small text functions and compares complete results, with
// most of the weight on the edges: bytes above 127, text that is all blanks, and numbers at the
// ends of the 64-bit range. The tests share no state and can run in any order.
TEST(HttpText, TokenCharactersAreLettersDigitsAndFifteenMarks) {
  // The counter is an int so that the loop can end; a char could never reach 256.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    // The ranges test the int, so bytes from 128 up match none of them even where char is signed.
    // A zero byte is no token character either: the view's length leaves out the literal's
    // terminator.
    const bool expected = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
    EXPECT_EQ(IsTokenChar(ch), expected) << c;
  }
}

TEST(HttpText, TrimsSpacesAndTabsOnly) {
  EXPECT_EQ(TrimSpaceTab(" \t a b \t "), "a b");
  EXPECT_EQ(TrimSpaceTab(" \t "), "");
  EXPECT_EQ(TrimSpaceTab("\r a \n"), "\r a \n");
  EXPECT_EQ(TrimLeadingSpaceTab("\t a "), "a ");
  EXPECT_EQ(TrimTrailingSpaceTab(" a \t"), " a");
}

TEST(HttpText, SignedDecimalsWithinSixtyFourBits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string_view text;
    // nullopt means the text is refused, which keeps it apart from the valid zero that "0" and
    // "-0" give.
    std::optional<std::int64_t> value;
  };
  // The negative range reaches one further than the positive one, so 9223372036854775808 is
  // accepted only with a minus sign. Twenty nines exceed even an unsigned 64-bit value, which
  // catches an overflow check made after the sum has wrapped.
  const Case cases[] = {
      {"0", 0},
      {"007", 7},
      {"+12", 12},
      {"-12", -12},
      {"-0", 0},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSignedDecimal(c.text), c.value) << c.text;
  }
}

TEST(HttpText, ChunkSizeLineIsLowerCaseHexThenCrLf) {
  // Zero still needs one digit; a loop that merely divides until nothing is left would write none.
  EXPECT_EQ(ChunkSizeLine(0).Text(), "0\r\n");
  EXPECT_EQ(ChunkSizeLine(2048).Text(), "800\r\n");
  EXPECT_EQ(ChunkSizeLine(0xABCDEF).Text(), "abcdef\r\n");
  // The longest line possible: sixteen digits and CR LF, eighteen bytes.
  EXPECT_EQ(ChunkSizeLine(std::numeric_limits<std::uint64_t>::max()).Text(),
            "ffffffffffffffff\r\n");
}

}  // namespace
}  // namespace dirserve::httpconn
