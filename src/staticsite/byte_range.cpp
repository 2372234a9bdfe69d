// Parsing the Range value: "bytes=" then comma-separated elements, each a
// suffix ("-N"), open-ended ("A-") or closed ("A-B") range. Positions are
// signed 64-bit; every step is checked against overflow.
#include "staticsite/byte_range.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "httpconn/http_text.h"
#include "text/unicode_text.h"

namespace dirserve::staticsite {

namespace {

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
    const std::string_view element = text::TrimUnicodeWhiteSpace(rest_.substr(0, comma));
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
    const std::string_view start_text = text::TrimUnicodeWhiteSpace(element.substr(0, dash));
    const std::string_view end_text = text::TrimUnicodeWhiteSpace(element.substr(dash + 1));
    if (start_text.empty()) {
      // The last N bytes.
      const auto n_last = httpconn::ParseSignedDecimal(end_text);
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
    const auto start = httpconn::ParseSignedDecimal(start_text);
    if (!start || *start < 0) {
      return Fail(kInvalidRangeText);
    }
    if (*start >= size_) {
      dropped_no_overlap_ = true;
    } else if (end_text.empty()) {
      result_.ranges.push_back({*start, size_ - *start});
    } else {
      const auto end = httpconn::ParseSignedDecimal(end_text);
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
