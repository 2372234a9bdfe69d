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

// ParseRangeHeader a bounded number of elements at a time, so that a value of very many
// ranges can be read between the turns of other connections. `value` must outlive the parser.
class RangeHeaderParser {
 public:
  RangeHeaderParser(std::string_view value, std::int64_t size);
  // Reads a few thousand more elements. True while elements remain; false once the value is
  // read to its end or has failed.
  bool Step();
  // After the last step: what ParseRangeHeader gives.
  RangeParseResult Take();

 private:
  bool Fail(std::string_view text);

  std::string_view rest_;  // the elements not read yet
  std::int64_t size_;
  bool dropped_no_overlap_ = false;
  bool done_ = false;
  RangeParseResult result_;
};

// Whether the lengths add up to more than `size` (such a request gets the
// whole file). Never overflows.
bool RangesExceedSize(const std::vector<ByteRange>& ranges, std::int64_t size);

}  // namespace dirserve::staticsite
