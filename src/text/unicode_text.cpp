// UTF-8 decoding and the Unicode lookups over the generated tables.
#include "text/unicode_text.h"

#include <algorithm>
#include <iterator>

#include "text/ascii_text.h"
#include "text/printable_ranges.h"
#include "text/unicode_tables.h"

namespace dirserve::text {

DecodedChar DecodeUtf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t length = 0;
  char32_t code = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms, and F5 and above only values past U+10FFFF, so they
  // are refused here along with stray continuation bytes. `min` is the smallest code that needs
  // the chosen length.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return {0, 1, false};
  }
  // Must come before the loop, which would otherwise read past the end of a sequence cut short.
  if (text.size() - pos < length) {
    return {0, 1, false};
  }
  // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return {0, 1, false};
    }
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // The lead byte alone does not settle these: E0 80 80 decodes to 0, below its `min`, ED A0 80 to
  // the surrogate 0xD800, and F4 90 80 80 to 0x110000.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {0, 1, false};
  }
  return {code, length, true};
}

// Encodes without checking, so surrogates and values above U+10FFFF must be kept out by the
// caller. 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsUnicodeWhiteSpace(char32_t code) {
  // Finds the first range that ends at or after `code`; as the ranges are sorted and disjoint, no
  // other can hold it.
  const auto it = std::lower_bound(kWhiteSpace.begin(), kWhiteSpace.end(), code,
                                   [](const CodePointRange& r, char32_t c) { return r.last < c; });
  return it != kWhiteSpace.end() && it->first <= code;
}

std::string_view TrimUnicodeWhiteSpace(std::string_view text) {
  for (;;) {
    if (text.empty()) {
      return text;
    }
    const DecodedChar first = DecodeUtf8(text, 0);
    if (!first.valid || !IsUnicodeWhiteSpace(first.code)) {
      break;
    }
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    std::size_t start = text.size() - 1;
    // Steps back three bytes at most, the longest tail a character can have.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const DecodedChar last = DecodeUtf8(text, start);
    // The length check catches stray bytes behind a space: in " \x80" the space decodes at `start`
    // but ends before the text does, so nothing is trimmed.
    if (!last.valid || start + last.length != text.size() || !IsUnicodeWhiteSpace(last.code)) {
      return text;
    }
    text.remove_suffix(last.length);
  }
  return text;
}

bool IsPrintable(char32_t code) {
  const auto* end = std::end(kPrintableRanges);
  // The range before the first one starting past `code` is the only candidate; there is none when
  // `code` lies below them all.
  const auto* it =
      std::upper_bound(std::begin(kPrintableRanges), end, code,
                       [](char32_t c, const CodePointRange& r) { return c < r.first; });
  return it != std::begin(kPrintableRanges) && code <= (it - 1)->last;
}

char32_t SimpleLowerCase(char32_t code) {
  const auto it = std::lower_bound(kSimpleLowerCase.begin(), kSimpleLowerCase.end(), code,
                                   [](const CodePointPair& p, char32_t c) { return p.from < c; });
  return it != kSimpleLowerCase.end() && it->from == code ? it->to : code;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string UnicodeLowerCase(std::string_view text) {
  std::string out;
  // Only a first estimate, as a mapping can change the encoded length: U+212A takes three bytes,
  // its lower case "k" one.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = DecodeUtf8(text, pos);
    if (c.valid) {
      AppendUtf8(out, SimpleLowerCase(c.code));
    } else {
      out += text[pos];
    }
    pos += c.length;
  }
  return out;
}

std::string LowerCaseKey(std::string_view text) {
  // ASCII text, the empty one included, needs no decoding or table search.
  if (!IsAscii(text)) {
    return UnicodeLowerCase(text);
  }
  return AsciiLowerCase(text);
}

}  // namespace dirserve::text
