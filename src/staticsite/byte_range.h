// ByteRange and ParseRangeHeader: a Range value read against a file size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace dirserve::staticsite {

// One satisfiable range: 0 <= FirstPos < size, 1 <= ByteLength <= size - FirstPos.
struct ByteRange {
  std::int64_t FirstPos = 0;
  std::int64_t ByteLength = 0;

  std::int64_t LastPos() const { return FirstPos + ByteLength - 1; }
  bool operator==(const ByteRange&) const = default;
};

inline constexpr std::string_view kInvalidRangeText = "invalid range";
inline constexpr std::string_view kNoOverlapText = "invalid range: failed to overlap";

struct RangeParseResult {
  std::vector<ByteRange> ranges;  // header order, neither sorted nor merged
  std::string_view error;         // empty, kInvalidRangeText or kNoOverlapText
};

RangeParseResult ParseRangeHeader(std::string_view value, std::int64_t size);

// Whether the lengths add up to more than `size` (such a request gets the
// whole file). Never overflows.
bool RangesExceedSize(const std::vector<ByteRange>& ranges, std::int64_t size);

}  // namespace dirserve::staticsite
