// Fuzzes the Range value parser and the multipart length: the first 8 bytes
// give the file size, the rest is the value. Every range must lie inside the
// file, and a failure carries no ranges.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "staticsite/byte_range.h"
#include "staticsite/multipart.h"

using dirserve::staticsite::ByteRange;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int64_t file_size = 1000;
  if (size >= 8) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, data, 8);
    file_size = static_cast<std::int64_t>(raw >> 1);  // never negative
    // Small sizes are the interesting ones most of the time.
    if ((raw & 1) == 0) {
      file_size %= 100000;
    }
    data += 8;
    size -= 8;
  }
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto result = dirserve::staticsite::ParseRangeHeader(value, file_size);
  if (!result.error.empty() && !result.ranges.empty()) {
    std::abort();
  }
  for (const ByteRange& r : result.ranges) {
    if (r.FirstPos < 0 || r.FirstPos >= file_size || r.ByteLength < 1 ||
        r.ByteLength > file_size - r.FirstPos) {
      std::abort();
    }
  }
  if (!dirserve::staticsite::RangesExceedSize(result.ranges, file_size)) {
    const dirserve::staticsite::MultipartLayout layout(std::string_view(), "text/plain", file_size);
    (void)layout.BodyLength(result.ranges);
  }
  return 0;
}
