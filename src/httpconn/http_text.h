// The small text rules of HTTP, in one place for every layer above the
// listener: ASCII case (from the text layer), token characters, space and
// tab trimming, signed decimals and the chunk-size line of a chunked body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "httpconn/byte_class.h"
#include "text/ascii_text.h"

namespace dirserve::httpconn {

using text::AsciiLower;
using text::AsciiUpper;
using text::EqualsIgnoreAsciiCase;

// Token characters (method, field names): letters, digits and !#$%&'*+-.^_`|~.
inline constexpr ByteClass kTokenBytes("!#$%&'*+-.^_`|~", true);
constexpr bool IsTokenChar(char c) { return kTokenBytes.Has(c); }

constexpr bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view TrimLeadingSpaceTab(std::string_view s) {
  while (!s.empty() && IsSpaceOrTab(s.front())) {
    s.remove_prefix(1);
  }
  return s;
}

constexpr std::string_view TrimTrailingSpaceTab(std::string_view s) {
  while (!s.empty() && IsSpaceOrTab(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

constexpr std::string_view TrimSpaceTab(std::string_view s) {
  return TrimLeadingSpaceTab(TrimTrailingSpaceTab(s));
}

// Decimal digits with an optional "+" or "-", within the signed 64-bit range;
// nullopt for anything else (empty, a lone sign, another byte, overflow).
std::optional<std::int64_t> ParseSignedDecimal(std::string_view text);

// The line that opens a chunk of `size` bytes: the size in lower-case
// hexadecimal, then CR LF.
class ChunkSizeLine {
 public:
  explicit ChunkSizeLine(std::uint64_t size);
  std::string_view Text() const { return {bytes_, length_}; }

 private:
  char bytes_[18];  // 16 hexadecimal digits and CR LF at the most
  std::size_t length_ = 0;
};

}  // namespace dirserve::httpconn
