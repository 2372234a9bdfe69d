// Signed decimals and the chunk-size line (the rest of the text rules are
// inline in the header).
#include "httpconn/http_text.h"

#include <charconv>
#include <limits>

namespace dirserve::httpconn {

std::optional<std::int64_t> ParseSignedDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // Accumulate negatively: the negative range is one larger.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 - digit;
  }
  if (negative) {
    return value;
  }
  if (value == kMin) {
    return std::nullopt;
  }
  return -value;
}

ChunkSizeLine::ChunkSizeLine(std::uint64_t size) {
  char* end = std::to_chars(bytes_, bytes_ + 16, size, 16).ptr;
  *end++ = '\r';
  *end++ = '\n';
  length_ = static_cast<std::size_t>(end - bytes_);
}

}  // namespace dirserve::httpconn
