// The multipart/byteranges body: its layout, its exact length known before
// anything is sent, and the bytes around each range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "staticsite/byte_range.h"

namespace dirserve::staticsite {

// "bytes " FIRST "-" LAST "/" SIZE fits in this many bytes for any int64 values.
inline constexpr std::size_t kContentRangeMaxLength = 72;

// "bytes 0-499/1000"; returns the length written.
std::size_t FormatContentRange(const ByteRange& range, std::int64_t size,
                               char (&out)[kContentRangeMaxLength]);
// "bytes */1000", for a Range value that overlaps nothing.
std::size_t FormatUnsatisfiedContentRange(std::int64_t size, char (&out)[kContentRangeMaxLength]);

class MultipartLayout {
 public:
  MultipartLayout(std::string_view boundary, std::string_view content_type, std::int64_t size)
      : boundary_(boundary), content_type_(content_type), size_(size) {}

  // "multipart/byteranges; boundary=..."
  std::string ContentType() const;

  // The whole body's length; empty when it would not fit in int64.
  std::optional<std::int64_t> BodyLength(const std::vector<ByteRange>& ranges) const;
  // The same sum a batch of parts at a time: start from ClosingLength() and add the parts
  // [begin, end) of `ranges` in turn; false when `total` would not fit in int64.
  std::int64_t ClosingLength() const;
  bool AddPartLengths(const std::vector<ByteRange>& ranges, std::size_t begin, std::size_t end,
                      std::int64_t& total) const;

  // The delimiter and header lines that stand before part `index`, ending
  // with the empty line; the range's bytes follow them.
  std::string PartHead(std::size_t index, const ByteRange& range) const;

  // The closing delimiter after the last part.
  std::string Closing() const;

 private:
  std::string_view boundary_;
  std::string_view content_type_;
  std::int64_t size_;
};

}  // namespace dirserve::staticsite
