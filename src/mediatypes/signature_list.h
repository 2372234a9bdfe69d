// SignatureList: the ordered content signatures that SniffContentType tries.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace dirserve::mediatypes {

enum class SignatureKind {
  kHtmlTag,    // tag text, either case, then a space or ">"
  kMasked,     // (content[i] & mask[i]) == pattern[i] for every i of the mask
  kPrefix,     // content begins with the pattern
  kMp4Box,     // an "ftyp" box naming an "mp4" brand
  kPlainText,  // no binary control bytes
};

struct Signature {
  SignatureKind kind;
  std::string_view pattern;
  std::string_view mask;
  bool skips_white_space;
  std::string_view media_type;
};

inline constexpr std::size_t kSniffLength = 512;
inline constexpr std::string_view kOctetStream = "application/octet-stream";

extern const std::array<Signature, 50> kSignatureList;

// Number of leading tab, line feed, form feed, carriage return and space bytes.
std::size_t LeadingWhiteSpace(std::string_view content);

// Whether `content` (already cut to kSniffLength) matches; `white_space` is
// LeadingWhiteSpace(content).
bool Matches(const Signature& signature, std::string_view content, std::size_t white_space);

}  // namespace dirserve::mediatypes
