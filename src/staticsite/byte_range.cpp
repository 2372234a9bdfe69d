// Parsing the Range value: "bytes=" then comma-separated elements, each a
// suffix ("-N"), open-ended ("A-") or closed ("A-B") range. Positions are
// signed 64-bit; every step is checked against overflow.
#include "staticsite/byte_range.h"

#include <optional>

#include "httpconn/http_text.h"
#include "mediatypes/unicode_text.h"

namespace dirserve::staticsite {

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
    const std::string_view element = mediatypes::TrimUnicodeWhiteSpace(value.substr(0, comma));
    if (!element.empty()) {
      const std::size_t dash = element.find('-');
      if (dash == std::string_view::npos) {
        return fail(kInvalidRangeText);
      }
      const std::string_view start_text =
          mediatypes::TrimUnicodeWhiteSpace(element.substr(0, dash));
      const std::string_view end_text = mediatypes::TrimUnicodeWhiteSpace(element.substr(dash + 1));
      if (start_text.empty()) {
        // The last N bytes.
        const auto n = httpconn::ParseSignedDecimal(end_text);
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
        const auto start = httpconn::ParseSignedDecimal(start_text);
        if (!start || *start < 0) {
          return fail(kInvalidRangeText);
        }
        if (*start >= size) {
          dropped_no_overlap = true;
        } else if (end_text.empty()) {
          result.ranges.push_back({*start, size - *start});
        } else {
          const auto end = httpconn::ParseSignedDecimal(end_text);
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
