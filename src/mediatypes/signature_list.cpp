// The 50 content signatures, in the order they are tried, and how each kind
// matches.
#include "mediatypes/signature_list.h"

#include <cstdint>

namespace dirserve::mediatypes {
namespace {

using namespace std::string_view_literals;

// This one text is shared by the seventeen HTML rows. It is a literal like the type texts in the
// other rows, so a view returned from the list stays valid after the lookup.
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// The tag's letters must be given in upper case, because MatchesHtmlTag folds content bytes only
// where the tag has "A" to "Z". White space before the tag is skipped.
constexpr Signature Html(std::string_view tag) {
  return {SignatureKind::kHtmlTag, tag, {}, true, kHtml};
}
// The mask must be as long as the pattern, and a pattern byte may have bits set only where its
// mask byte does; otherwise the row could not match.
constexpr Signature Masked(std::string_view pattern, std::string_view mask, bool skips,
                           std::string_view type) {
  return {SignatureKind::kMasked, pattern, mask, skips, type};
}
constexpr Signature Prefix(std::string_view pattern, std::string_view type) {
  return {SignatureKind::kPrefix, pattern, {}, false, type};
}

// A mask byte of 0xFF keeps every bit, so four of them make a masked row an exact comparison of
// four bytes.
constexpr std::string_view kFF4 = "\xFF\xFF\xFF\xFF"sv;
// Bytes 4 to 7 are masked to zero, so any chunk size is accepted. Patterns used with this mask
// hold zeros there, since the masked content is always zero at those positions.
constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

// The set lies wholly outside IsBinaryControl, so skipping leading white space cannot change the
// plain-text result.
bool IsWhiteSpaceByte(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are the bytes below 0x20 left out,
// so they may occur in plain text. Bytes from 0x20 up are never binary here, including those of
// 0x80 and above.
bool IsBinaryControl(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool MatchesHtmlTag(std::string_view tag, std::string_view content) {
  // One more byte than the tag is needed, because the byte after it is inspected too: "<B" at the
  // very end of the content does not match.
  if (content.size() < tag.size() + 1) {
    return false;
  }
  for (std::size_t i = 0; i < tag.size(); ++i) {
    auto c = static_cast<unsigned char>(content[i]);
    if (tag[i] >= 'A' && tag[i] <= 'Z') {
      // Clearing bit 0x20 turns "h" (0x68) into "H" (0x48). It is done only against a letter, so
      // "<", "!" and digits must be equal as they stand.
      c &= 0xDF;
    }
    if (c != static_cast<unsigned char>(tag[i])) {
      return false;
    }
  }
  // The terminator keeps a short tag from claiming a longer one: for "<BR>" the "<B" row sees "R"
  // here and fails, and the later "<BR" row sees ">" and matches.
  const char after = content[tag.size()];
  return after == ' ' || after == '>';
}

bool MatchesMasked(std::string_view pattern, std::string_view mask, std::string_view content) {
  // Masked-out bytes must still be present. Content of just FE FF is shorter than the four-byte
  // mask of its row and falls through to plain text.
  if (content.size() < mask.size()) {
    return false;
  }
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if ((static_cast<unsigned char>(content[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

// The caller guarantees four bytes. The bytes 00 00 00 18 give 24; the cast keeps a byte of 0x80
// or above from being sign-extended into the higher bits.
std::uint32_t BigEndian32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

bool MatchesMp4Box(std::string_view content) {
  // Twelve bytes hold the size, the "ftyp" name and the major brand, which the reads below rely
  // on.
  if (content.size() < 12) {
    return false;
  }
  const std::uint32_t box_size = BigEndian32(content);
  // The whole box must lie within the sniffed bytes, which also keeps every brand offset below
  // inside the content. A size of 8 or less passes this test when it is a multiple of 4, but
  // leaves no brand to examine.
  if (box_size % 4 != 0 || box_size > content.size()) {
    return false;
  }
  if (content.substr(4, 4) != "ftyp") {
    return false;
  }
  // Offset 8 is the major brand, 12 the minor version, then compatible brands.
  for (std::size_t offset = 8; offset < box_size; offset += 4) {
    if (offset == 12) {
      continue;
    }
    // Three of a brand's four bytes are compared, so "mp41" and "mp42" both count. With a box size
    // of 24 the offsets examined are 8, 16 and 20.
    if (content.substr(offset, 3) == "mp4") {
      return true;
    }
  }
  return false;
}

// Empty content passes, so an empty file gets the plain-text type.
bool MatchesPlainText(std::string_view content) {
  for (const char c : content) {
    if (IsBinaryControl(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The first match wins, so the plain-text row must stay last: it would also accept a PDF header or
// HTML. Patterns containing zero bytes need the sv suffix or an explicit length, since a view
// built from a plain pointer ends at the first zero; for the icon row that would be an empty
// prefix, which matches everything. Some literals are split because a hex escape takes in all hex
// digits after it: "\x00" directly followed by "asm" would swallow the "a".
constexpr std::array<Signature, 50> kSignatureList = {{
    Html("<!DOCTYPE HTML"),
    Html("<HTML"),
    Html("<HEAD"),
    Html("<SCRIPT"),
    Html("<IFRAME"),
    Html("<H1"),
    Html("<DIV"),
    Html("<FONT"),
    Html("<TABLE"),
    Html("<A"),
    Html("<STYLE"),
    Html("<TITLE"),
    Html("<B"),
    Html("<BODY"),
    Html("<BR"),
    Html("<P"),
    Html("<!--"),
    Masked("<?xml", "\xFF\xFF\xFF\xFF\xFF"sv, true, "text/xml; charset=utf-8"),
    Prefix("%PDF-", "application/pdf"),
    Prefix("%!PS-Adobe-", "application/postscript"),
    Masked("\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"),
    Masked("\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"),
    Masked("\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"),
    Prefix("GIF87a", "image/gif"),
    Prefix("GIF89a", "image/gif"),
    Prefix("\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"),
    Prefix("\xFF\xD8\xFF"sv, "image/jpeg"),
    Prefix("BM", "image/bmp"),
    Masked("RIFF\x00\x00\x00\x00WEBPVP"sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/webp"),
    Prefix("\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"),
    Masked("RIFF\x00\x00\x00\x00WAVE"sv, kRiffMask, false, "audio/wave"),
    Masked("FORM\x00\x00\x00\x00"
           "AIFF"sv,
           kRiffMask, false, "audio/aiff"),
    Masked(".snd", kFF4, false, "audio/basic"),
    Masked("OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"),
    Masked("MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "audio/midi"),
    Masked("ID3", "\xFF\xFF\xFF"sv, false, "audio/mpeg"),
    Masked("RIFF\x00\x00\x00\x00"
           "AVI "sv,
           kRiffMask, false, "video/avi"),
    Masked(std::string_view(
               "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP", 36),
           std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                            "\xFF\xFF",
                            36),
           false, "application/vnd.ms-fontobject"),
    Prefix("\x00\x01\x00\x00"sv, "font/ttf"),
    Prefix("OTTO", "font/otf"),
    Prefix("ttcf", "font/collection"),
    Prefix("wOFF", "font/woff"),
    Prefix("wOF2", "font/woff2"),
    Prefix("\x1A\x45\xDF\xA3"sv, "video/webm"),
    Prefix("Rar \x1A\x07\x00"sv, "application/x-rar-compressed"),
    Prefix("PK\x03\x04"sv, "application/zip"),
    Prefix("\x1F\x8B\x08"sv, "application/x-gzip"),
    Prefix("\x00"
           "asm"sv,
           "application/wasm"),
    {SignatureKind::kMp4Box, {}, {}, false, "video/mp4"},
    {SignatureKind::kPlainText, {}, {}, true, "text/plain; charset=utf-8"},
}};

// A masked row compares pattern byte i for every mask byte i.
static_assert([] {
  for (const Signature& s : kSignatureList) {
    // MatchesMasked takes its bounds from the mask alone, so a shorter pattern would be read past
    // its end. Checking here turns such a row into a build error.
    if (s.kind == SignatureKind::kMasked && s.pattern.size() != s.mask.size()) {
      return false;
    }
  }
  return true;
}());

// Content made up only of white space returns its full size, which leaves an empty remainder for
// the rows that skip.
std::size_t LeadingWhiteSpace(std::string_view content) {
  std::size_t n = 0;
  while (n < content.size() && IsWhiteSpaceByte(static_cast<unsigned char>(content[n]))) {
    ++n;
  }
  return n;
}

// The count is passed in so that one scan serves all rows. It must come from this same content,
// since remove_prefix requires a count no larger than the size.
bool Matches(const Signature& signature, std::string_view content, std::size_t white_space) {
  if (signature.skips_white_space) {
    content.remove_prefix(white_space);
  }
  switch (signature.kind) {
    case SignatureKind::kHtmlTag:
      return MatchesHtmlTag(signature.pattern, content);
    case SignatureKind::kMasked:
      return MatchesMasked(signature.pattern, signature.mask, content);
    case SignatureKind::kPrefix:
      return content.starts_with(signature.pattern);
    case SignatureKind::kMp4Box:
      return MatchesMp4Box(content);
    case SignatureKind::kPlainText:
      return MatchesPlainText(content);
  }
  return false;
}

}  // namespace dirserve::mediatypes
