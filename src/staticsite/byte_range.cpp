// Parsing the Range value: "bytes=" then comma-separated elements, each a
// suffix ("-N"), open-ended ("A-") or closed ("A-B") range. Positions are
// signed 64-bit; every step is checked against overflow.
#include "staticsite/byte_range.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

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
  if (static_cast<unsigned char>(s.front()) < 0x80) {
    return 0;  // every other space is a multi-byte sequence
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
  if (static_cast<unsigned char>(s.back()) < 0x80) {
    return 0;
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

// Elements one step reads: a few hundred microseconds of work.
constexpr std::size_t kRangeElementsPerStep = 4096;

}  // namespace

RangeHeaderParser::RangeHeaderParser(std::string_view value, std::int64_t size)
    : rest_(value), size_(size) {
  if (value.empty()) {
    done_ = true;
    return;
  }
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) {
    Fail(kInvalidRangeText);
    return;
  }
  rest_.remove_prefix(kUnit.size());
  // Room for as many ranges as there can be, so a long list is not copied as it grows; pages of
  // it that no range reaches are never touched.
  result_.ranges.reserve(static_cast<std::size_t>(std::count(rest_.begin(), rest_.end(), ',')) + 1);
}

bool RangeHeaderParser::Fail(std::string_view text) {
  result_.ranges.clear();
  result_.error = text;
  done_ = true;
  return false;
}

bool RangeHeaderParser::Step() {
  for (std::size_t n = 0; !done_ && n < kRangeElementsPerStep; ++n) {
    const std::size_t comma = rest_.find(',');
    const std::string_view element = TrimSpace(rest_.substr(0, comma));
    if (comma == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(comma + 1);
    }
    if (element.empty()) {
      continue;
    }
    const std::size_t dash = element.find('-');
    if (dash == std::string_view::npos) {
      return Fail(kInvalidRangeText);
    }
    const std::string_view start_text = TrimSpace(element.substr(0, dash));
    const std::string_view end_text = TrimSpace(element.substr(dash + 1));
    if (start_text.empty()) {
      // The last N bytes.
      const auto n_last = ParseInt64(end_text);
      if (!n_last || *n_last < 0) {
        return Fail(kInvalidRangeText);
      }
      const std::int64_t length = *n_last > size_ ? size_ : *n_last;
      if (length == 0) {
        dropped_no_overlap_ = true;
      } else {
        result_.ranges.push_back({size_ - length, length});
      }
      continue;
    }
    const auto start = ParseInt64(start_text);
    if (!start || *start < 0) {
      return Fail(kInvalidRangeText);
    }
    if (*start >= size_) {
      dropped_no_overlap_ = true;
    } else if (end_text.empty()) {
      result_.ranges.push_back({*start, size_ - *start});
    } else {
      const auto end = ParseInt64(end_text);
      if (!end || *end < *start) {
        return Fail(kInvalidRangeText);
      }
      const std::int64_t last = *end >= size_ ? size_ - 1 : *end;
      result_.ranges.push_back({*start, last - *start + 1});
    }
  }
  return !done_;
}

RangeParseResult RangeHeaderParser::Take() {
  if (result_.error.empty() && dropped_no_overlap_ && result_.ranges.empty()) {
    result_.error = kNoOverlapText;
  }
  return std::move(result_);
}

RangeParseResult ParseRangeHeader(std::string_view value, std::int64_t size) {
  RangeHeaderParser parser(value, size);
  while (parser.Step()) {
  }
  return parser.Take();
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
