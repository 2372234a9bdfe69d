// The Unicode data behind the text rules: the simple lower-case mapping and
// the White_Space property, generated into unicode_tables.cpp.
#pragma once

#include <span>

namespace dirserve::text {

struct CodePointPair {
  char32_t from;
  char32_t to;
};

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Release of the character database the tables were generated from.
extern const char kUnicodeVersion[];

// Sorted by `from`; code points without an entry map to themselves.
extern const std::span<const CodePointPair> kSimpleLowerCase;

// Sorted, disjoint, inclusive ranges.
extern const std::span<const CodePointRange> kWhiteSpace;

}  // namespace dirserve::text
