// Parsing the Range value: "bytes=" then comma-separated elements, each a
// suffix ("-N"), open-ended ("A-") or closed ("A-B") range. Positions are
// signed 64-bit; every step is checked against overflow.
#include "staticsite/byte_range.h"

#include <array>
#include <limits>
#include <optional>

namespace dirserve::staticsite {
namespace {

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// UTF-8 encodings of the non-ASCII White_Space characters.
constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::size_t LeadingSpace(std::string_view s) {
  if (s.empty()) {
    return 0;
  }
  if (IsAsciiSpace(s.front())) {
    return 1;
  }
  for (std::string_view ws : kUnicodeSpaces) {
    if (s.starts_with(ws)) {
      return ws.size();
    }
  }
  return 0;
}

std::size_t TrailingSpace(std::string_view s) {
  if (s.empty()) {
    return 0;
  }
  if (IsAsciiSpace(s.back())) {
    return 1;
  }
  for (std::string_view ws : kUnicodeSpaces) {
    if (s.ends_with(ws)) {
      return ws.size();
    }
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  for (std::size_t n; (n = LeadingSpace(s)) != 0;) {
    s.remove_prefix(n);
  }
  for (std::size_t n; (n = TrailingSpace(s)) != 0;) {
    s.remove_suffix(n);
  }
  return s;
}

// Decimal digits with an optional sign, within int64.
std::optional<std::int64_t> ParseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  // Accumulate negatively: the negative range is one larger.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const int d = c - '0';
    if (v < (kMin + d) / 10) {
      return std::nullopt;
    }
    v = v * 10 - d;
  }
  if (negative) {
    return v;
  }
  if (v == kMin) {
    return std::nullopt;
  }
  return -v;
}

}  // namespace

RangeParseResult ParseRangeHeader(std::string_view value, std::int64_t size) {
  RangeParseResult result;
  if (value.empty()) {
    return result;
  }
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) {
    result.error = kInvalidRangeText;
    return result;
  }
  value.remove_prefix(kUnit.size());

  bool dropped_no_overlap = false;
  auto fail = [&result](std::string_view text) {
    result.ranges.clear();
    result.error = text;
    return result;
  };
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string_view element = TrimSpace(value.substr(0, comma));
    if (!element.empty()) {
      const std::size_t dash = element.find('-');
      if (dash == std::string_view::npos) {
        return fail(kInvalidRangeText);
      }
      const std::string_view start_text = TrimSpace(element.substr(0, dash));
      const std::string_view end_text = TrimSpace(element.substr(dash + 1));
      if (start_text.empty()) {
        // The last N bytes.
        const auto n = ParseInt64(end_text);
        if (!n || *n < 0) {
          return fail(kInvalidRangeText);
        }
        const std::int64_t length = *n > size ? size : *n;
        if (length == 0) {
          dropped_no_overlap = true;
        } else {
          result.ranges.push_back({size - length, length});
        }
      } else {
        const auto start = ParseInt64(start_text);
        if (!start || *start < 0) {
          return fail(kInvalidRangeText);
        }
        if (*start >= size) {
          dropped_no_overlap = true;
        } else if (end_text.empty()) {
          result.ranges.push_back({*start, size - *start});
        } else {
          const auto end = ParseInt64(end_text);
          if (!end || *end < *start) {
            return fail(kInvalidRangeText);
          }
          const std::int64_t last = *end >= size ? size - 1 : *end;
          result.ranges.push_back({*start, last - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) {
      break;
    }
    value.remove_prefix(comma + 1);
  }
  if (dropped_no_overlap && result.ranges.empty()) {
    result.error = kNoOverlapText;
  }
  return result;
}

bool RangesExceedSize(const std::vector<ByteRange>& ranges, std::int64_t size) {
  std::int64_t left = size;
  for (const ByteRange& r : ranges) {
    if (r.ByteLength > left) {
      return true;
    }
    left -= r.ByteLength;
  }
  return false;
}

}  // namespace dirserve::staticsite
