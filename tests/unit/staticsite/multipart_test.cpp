/*
 * Checks that the length computed in advance for a multipart/byteranges body equals the bytes the
 * body really has. Produce assembles a body from the layout's part heads, slices of the content
 * and the closing line; BodyLength gets the same figure from the ranges without the content.
 * AddPartLengths does that sum in steps on a running total. The last tests cover Content-Range
 * values and boundary text.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "staticsite/boundary.h"
#include "staticsite/multipart.h"

namespace dirserve::staticsite {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
const std::string kBoundary(60, 'b');

std::string Content(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    s[i] = static_cast<char>('a' + i % 26);
  }
  return s;
}

// The body as the reply handler produces it: each head, then the range's bytes.
std::string Produce(const MultipartLayout& layout, const std::vector<ByteRange>& ranges,
                    const std::string& content) {
  std::string body;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    body += layout.PartHead(i, ranges[i]);
    // Ranges must lie inside content: substr cuts short one that runs past the end and throws on a
    // start beyond it.
    body += content.substr(static_cast<std::size_t>(ranges[i].FirstPos),
                           static_cast<std::size_t>(ranges[i].ByteLength));
  }
  return body + layout.Closing();
}

TEST(Multipart, ExactLayoutOfTwoParts) {
  const MultipartLayout layout("XYZ", "text/plain", 10);
  const std::vector<ByteRange> ranges = {{0, 2}, {8, 2}};
  EXPECT_EQ(Produce(layout, ranges, "0123456789"),
            "--XYZ\r\n"
            "Content-Range: bytes 0-1/10\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "01"
            "\r\n--XYZ\r\n"
            "Content-Range: bytes 8-9/10\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "89"
            "\r\n--XYZ--\r\n");
  EXPECT_EQ(layout.ContentType(), "multipart/byteranges; boundary=XYZ");
}

// Of the 1352 bytes in the last check, 1000 are content, 140 the first head, 144 the second and 68
// the closing line. The second head is longer by its leading line break and two more digits in its
// range.
TEST(Multipart, LengthInAdvanceMatchesTheBytesProduced) {
  struct Case {
    std::size_t size;
    std::vector<ByteRange> ranges;
    const char* type;
  } cases[] = {
      {1000, {{0, 500}, {500, 500}}, "text/plain; charset=utf-8"},
      {1000, {{0, 10}, {0, 10}}, "text/plain; charset=utf-8"},
      {1000, {{999, 1}, {0, 1}, {5, 995}}, "application/octet-stream"},
      {12345, {{0, 1}, {9, 1}, {99, 1}, {999, 1}, {9999, 1}, {12344, 1}}, "image/png"},
      {1, {{0, 1}}, ""},
      {1000, {{10, 90}, {100, 900}}, "text/plain"},
  };
  for (const auto& c : cases) {
    const MultipartLayout layout(kBoundary, c.type, static_cast<std::int64_t>(c.size));
    const auto length = layout.BodyLength(c.ranges);
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(*length, static_cast<std::int64_t>(Produce(layout, c.ranges, Content(c.size)).size()))
        << c.size << " " << c.ranges.size();
  }
  // The figure a client sees for bytes=0-499,500-999 of a 1000-byte text file.
  EXPECT_EQ(MultipartLayout(kBoundary, "text/plain; charset=utf-8", 1000)
                .BodyLength({{0, 500}, {500, 500}}),
            1352);
}

TEST(Multipart, LengthThatWouldOverflowIsRefused) {
  const MultipartLayout layout(kBoundary, "text/plain", kMax);
  // The content alone fits, at kMax - 9 bytes, but the heads push the sum past kMax. The next case
  // reaches just as far into the file with short ranges, and passes.
  EXPECT_FALSE(layout.BodyLength({{0, kMax - 10}, {kMax - 1, 1}}).has_value());
  EXPECT_TRUE(layout.BodyLength({{0, 1}, {kMax - 1, 1}}).has_value());
}

// The length added up part by part in batches is the length in one go, overflow included.
TEST(Multipart, LengthAddedUpInBatches) {
  const MultipartLayout layout(kBoundary, "text/plain", 1000);
  const std::vector<ByteRange> ranges = {{0, 1}, {9, 10}, {99, 100}, {999, 1}, {5, 5}};
  // The total has to start with the closing line, which AddPartLengths leaves out. The index pairs
  // below are half-open, so part 2 is counted once.
  std::int64_t total = layout.ClosingLength();
  EXPECT_TRUE(layout.AddPartLengths(ranges, 0, 2, total));
  EXPECT_TRUE(layout.AddPartLengths(ranges, 2, 5, total));
  EXPECT_EQ(total, layout.BodyLength(ranges));

  const MultipartLayout huge(kBoundary, "text/plain", kMax);
  // The closing line and two heads take 364 bytes, so after two parts the total is kMax - 635; the
  // third part's 2000 bytes no longer fit.
  const std::vector<ByteRange> overflowing = {{0, 1}, {0, kMax - 1000}, {0, 2000}};
  total = huge.ClosingLength();
  EXPECT_TRUE(huge.AddPartLengths(overflowing, 0, 2, total));
  EXPECT_FALSE(huge.AddPartLengths(overflowing, 2, 3, total));
}

TEST(ContentRange, Values) {
  // The formatters return the length they wrote. The last position is first + length - 1, so {0,
  // 500} ends at 499; the longest value below needs 65 characters.
  char buf[kContentRangeMaxLength];
  EXPECT_EQ(std::string_view(buf, FormatContentRange({0, 500}, 1000, buf)), "bytes 0-499/1000");
  EXPECT_EQ(std::string_view(buf, FormatContentRange({kMax - 1, 1}, kMax, buf)),
            "bytes 9223372036854775806-9223372036854775806/9223372036854775807");
  EXPECT_EQ(std::string_view(buf, FormatUnsatisfiedContentRange(0, buf)), "bytes */0");
  EXPECT_EQ(std::string_view(buf, FormatUnsatisfiedContentRange(1000, buf)), "bytes */1000");
}

TEST(Boundary, SixtyLowerHexDigitsFreshEachTime) {
  const auto a = DrawBoundary();
  const auto b = DrawBoundary();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 60u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  EXPECT_NE(*a, *b);
  std::array<unsigned char, kBoundaryRandomBytes> bytes{};
  bytes[0] = 0x0f;
  bytes[1] = 0xa0;
  // Bytes 2 to 28 stay zero and give the 54 zeros in the middle; 0x0f must keep its leading zero
  // digit.
  bytes[29] = 0xff;
  EXPECT_EQ(BoundaryFromBytes(bytes), "0fa0" + std::string(54, '0') + "ff");
}

}  // namespace
}  // namespace dirserve::staticsite
