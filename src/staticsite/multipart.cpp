// The multipart/byteranges layout. For N parts the body is
//   "--" B CRLF  head(0) bytes(0)  { CRLF "--" B CRLF  head(i) bytes(i) }  CRLF "--" B "--" CRLF
// where head(i) is "Content-Range: ..." CRLF "Content-Type: ..." CRLF CRLF.
#include "staticsite/multipart.h"

#include <charconv>

namespace dirserve::staticsite {
namespace {

// AddPartLengths counts these same constants that PartHead writes, so a changed header name alters
// the announced length and the sent bytes together.
constexpr std::string_view kContentRangeName = "Content-Range: ";
constexpr std::string_view kContentTypeName = "Content-Type: ";
constexpr std::string_view kCrlf = "\r\n";

// Returns the position after the last digit, where the next piece goes. Three int64 values need at
// most 6 + 3 * 20 + 2 = 68 bytes of the 72.
char* PutInt(char* p, char* end, std::int64_t v) { return std::to_chars(p, end, v).ptr; }

char* PutText(char* p, std::string_view s) {
  for (char c : s) {
    *p++ = c;
  }
  return p;
}

// Digits of a non-negative value, as to_chars writes it.
std::int64_t DecimalDigits(std::int64_t v) {
  // Starts at one because 0 is still written as a digit; 1000 is divided three times and gives 4.
  std::int64_t digits = 1;
  for (; v >= 10; v /= 10) {
    ++digits;
  }
  return digits;
}

// On overflow the builtin still stores the wrapped sum, so `total` is meaningless once this
// returns false.
bool AddTo(std::int64_t& total, std::int64_t n) {
  return !__builtin_add_overflow(total, n, &total);
}

}  // namespace

// No terminating zero is written: callers must use the returned length.
std::size_t FormatContentRange(const ByteRange& range, std::int64_t size,
                               char (&out)[kContentRangeMaxLength]) {
  char* const end = out + kContentRangeMaxLength;
  char* p = PutText(out, "bytes ");
  p = PutInt(p, end, range.FirstPos);
  *p++ = '-';
  p = PutInt(p, end, range.LastPos());
  *p++ = '/';
  p = PutInt(p, end, size);
  return static_cast<std::size_t>(p - out);
}

std::size_t FormatUnsatisfiedContentRange(std::int64_t size, char (&out)[kContentRangeMaxLength]) {
  char* p = PutText(out, "bytes */");
  p = PutInt(p, out + kContentRangeMaxLength, size);
  return static_cast<std::size_t>(p - out);
}

std::string MultipartLayout::ContentType() const {
  std::string text = "multipart/byteranges; boundary=";
  text.append(boundary_);
  return text;
}

std::optional<std::int64_t> MultipartLayout::BodyLength(
    const std::vector<ByteRange>& ranges) const {
  // With a 10-byte boundary, a 10-byte type and the range 0-499 of 1000: closing 18, delimiter 14,
  // fixed text 45, Content-Range value 16 and 500 file bytes make 593.
  std::int64_t total = ClosingLength();
  if (!AddPartLengths(ranges, 0, ranges.size(), total)) {
    return std::nullopt;
  }
  return total;
}

std::int64_t MultipartLayout::ClosingLength() const {
  return static_cast<std::int64_t>(boundary_.size()) + 8;  // CRLF "--" B "--" CRLF
}

// Must count exactly what PartHead writes, or the length computed beforehand would differ from the
// body.
bool MultipartLayout::AddPartLengths(const std::vector<ByteRange>& ranges, std::size_t begin,
                                     std::size_t end, std::int64_t& total) const {
  const auto b = static_cast<std::int64_t>(boundary_.size());
  const auto part_fixed =
      static_cast<std::int64_t>(kContentRangeName.size() + kCrlf.size() + kContentTypeName.size() +
                                content_type_.size() + 2 * kCrlf.size());
  // Each Content-Range is formatted once, into its part's head; here only its length is counted.
  const std::int64_t size_digits = DecimalDigits(size_);
  for (std::size_t i = begin; i < end; ++i) {
    // For "bytes 0-499/1000" this is 8 + 1 + 3 + 4 = 16.
    const std::int64_t cr_len = 8 + DecimalDigits(ranges[i].FirstPos) +
                                DecimalDigits(ranges[i].LastPos()) + size_digits;  // "bytes -/"
    // The first delimiter has no CRLF before it. `i` indexes the whole list, not the batch, so a
    // later batch still counts 6 for its first part.
    const std::int64_t delimiter = (i == 0 ? 4 : 6) + b;
    if (!AddTo(total, delimiter + part_fixed + cr_len) || !AddTo(total, ranges[i].ByteLength)) {
      return false;
    }
  }
  return true;
}

std::string MultipartLayout::PartHead(std::size_t index, const ByteRange& range) const {
  char cr[kContentRangeMaxLength];
  const std::string_view content_range(cr, FormatContentRange(range, size_, cr));
  std::string head;
  head.reserve(8 + boundary_.size() + kContentRangeName.size() + content_range.size() +
               kContentTypeName.size() + content_type_.size() + 6);
  // `index` must be the part's place in the whole body, matching the `i == 0` case in
  // AddPartLengths.
  if (index != 0) {
    head.append(kCrlf);
  }
  head.append("--").append(boundary_).append(kCrlf);
  head.append(kContentRangeName).append(content_range).append(kCrlf);
  head.append(kContentTypeName).append(content_type_).append(kCrlf);
  head.append(kCrlf);
  return head;
}

std::string MultipartLayout::Closing() const {
  std::string text;
  // The 8 matches ClosingLength: two CRLFs and two "--".
  text.reserve(boundary_.size() + 8);
  text.append(kCrlf).append("--").append(boundary_).append("--").append(kCrlf);
  return text;
}

}  // namespace dirserve::staticsite
