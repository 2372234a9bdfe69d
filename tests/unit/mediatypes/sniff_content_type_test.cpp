// SniffContentType: the first matching signature over the first 512 bytes.
#include "mediatypes/sniff_content_type.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace dirserve::mediatypes {
namespace {

using namespace std::string_literals;

// Feeds byte strings to SniffContentType and compares the media type it picks. Most contents sit
// in a table that drives one parameterised test, each row holding a name, the bytes and the
// expected type; two further tests generate their contents to cover the HTML tags and the 512-byte
// limit. Contents that match no signature end as plain text or, when they hold binary bytes, as
// the general binary type. The three constants name the results that recur.
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

// The content is a std::string because many signatures hold NUL bytes. Such a literal needs the s
// suffix, since a plain one would be cut at its first NUL.
struct SniffCase {
  const char* name;
  std::string content;
  std::string_view expected;
};

// GoogleTest calls this to describe a failing parameter, so the output shows the row's name and
// not its raw bytes.
void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

// Builds an "ftyp" box whose size field ends in box_size. The full header is 24 bytes (0x18):
// size, "ftyp", major brand, minor version and two compatible brands, of which only the last
// starts with "mp4".
std::string Mp4(char box_size, std::size_t total) {
  // The literal is split before "avc1" because the "a" would otherwise be read as a further digit
  // of the hex escape.
  std::string s = "\x00\x00\x00"s + box_size +
                  "ftypisom\x00\x00\x02\x00"
                  "avc1mp41"s;
  // This pads or cuts: a total of 20 drops "mp41" while the size field still claims 24 bytes.
  s.resize(total, 'x');
  return s;
}

// Several rows pin where a rule ends. "LP" must stand at offset 34, so 33 filler bytes are one too
// few, and a content that fits both the eot and ttf signatures must give eot. In an MP4 box the
// bytes at offset 12 are the minor version, so "mp41" there does not count as a brand, and a size
// of 0x19, which is 25, fails as no multiple of 4.
const SniffCase kCases[] = {
    // White space and the plain-text test.
    {"empty", "", kText},
    {"white_space_only", " \t\r\n\f  \n", kText},
    {"vertical_tab_is_binary", "\v", kBinary},
    {"escape_and_high_bytes_are_text", "\x1b[1mbold\x7f\xc3\xa9", kText},
    {"nul_in_first_512", std::string(511, 'a') + '\0', kBinary},
    {"nul_after_512", std::string(512, 'a') + '\0', kText},
    // HTML tags: either case, a space or ">" after, white space skipped.
    {"html_upper", "<HTML><body>", kHtml},
    {"leading_spaces_html", "   <HTML>", kHtml},
    {"mixed_case_with_attribute", "  <Html lang=en>", kHtml},
    {"doctype", "<!doctype html>", kHtml},
    {"comment_then_space", "<!-- x -->", kHtml},
    {"vertical_tab_before_html", "\v   <HTML>", kBinary},
    {"tag_needs_terminator", "<htmlx>", kText},
    {"br_slash_is_not_a_tag", "<br/>", kText},
    {"comment_without_space", "<!--x-->", kText},
    {"tag_alone_at_end", "<p", kText},
    {"h1_digit_exact", "<h1>Title</h1>", kHtml},
    // Masked, skipping white space.
    {"xml_after_space", " <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
    {"xml_exactly_pattern", "<?xml", "text/xml; charset=utf-8"},
    {"xml_mask_keeps_case", "<?XML version", kText},
    // Prefixes do not skip white space.
    {"pdf", "%PDF-1.7\n", "application/pdf"},
    {"pdf_after_space_is_text", " %PDF-1.7", kText},
    {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
    {"bmp", "BM and then some text", "image/bmp"},
    {"zip", "PK\x03\x04rest"s, "application/zip"},
    {"png", "\x89PNG\r\n\x1a\n"s, "image/png"},
    {"wasm", "\0asm\x01\0\0\0"s, "application/wasm"},
    {"icon_before_ttf", "\0\0\x01\0"s, "image/vnd.microsoft.icon"},
    {"ttf", "\0\x01\0\0"s, "font/ttf"},
    {"rar", "Rar \x1a\x07\0"s, "application/x-rar-compressed"},
    {"gif87a", "GIF87a", "image/gif"},
    {"gif89a", "GIF89a", "image/gif"},
    {"jpeg", "\xff\xd8\xff\xe0"s, "image/jpeg"},
    {"otf", "OTTO", "font/otf"},
    {"font_collection", "ttcf", "font/collection"},
    {"woff", "wOFF", "font/woff"},
    {"woff2", "wOF2", "font/woff2"},
    {"webm", "\x1a\x45\xdf\xa3"s, "video/webm"},
    {"gzip", "\x1f\x8b\x08"s, "application/x-gzip"},
    // Byte-order marks: the marker plus any further bytes of the mask.
    {"utf8_bom_alone", "\xef\xbb\xbf", kText},
    {"utf8_bom_and_byte", "\xef\xbb\xbf\x01", kText},
    {"utf16be_bom_alone", "\xfe\xff", kText},
    {"utf16be_bom_two_more", "\xfe\xff\0\x01"s, "text/plain; charset=utf-16be"},
    {"utf16le_bom_two_more", "\xff\xfe\x01\0"s, "text/plain; charset=utf-16le"},
    // Masked rows with don't-care bytes.
    {"webp", "RIFF\x12\x34\x56\x78WEBPVP8 "s, "image/webp"},
    {"wave", "RIFF\xff\xff\xff\xffWAVEfmt "s, "audio/wave"},
    {"avi", "RIFF\0\0\0\0AVI LIST"s, "video/avi"},
    {"aiff",
     "FORM\x01\x02\x03\x04"
     "AIFF"s,
     "audio/aiff"},
    {"riff_other", "RIFF\0\0\0\0XXXX"s, kBinary},
    {"ogg_needs_nul", "OggS\x01"s, kBinary},
    {"midi", "MThd\0\0\0\x06"s, "audio/midi"},
    {"ogg", "OggS\0"s, "application/ogg"},
    {"basic_audio", ".snd", "audio/basic"},
    {"masked_row_does_not_skip_white_space", " .snd", kText},
    {"mpeg_audio", "ID3", "audio/mpeg"},
    {"webp_needs_vp", "RIFF\0\0\0\0WEBPxx"s, kBinary},
    {"eot", std::string(34, '\x07') + "LP", "application/vnd.ms-fontobject"},
    {"eot_too_short", std::string(33, '\x07') + "LP", kBinary},
    {"eot_before_ttf", "\0\x01\0\0"s + std::string(30, '\0') + "LP",
     "application/vnd.ms-fontobject"},
    // MP4 box.
    {"mp4_major_brand",
     "\0\0\0\x18"
     "ftypmp42\0\0\0\0isomxxxx"s,
     "video/mp4"},
    {"mp4_compatible_brand", Mp4('\x18', 24), "video/mp4"},
    {"mp4_minor_version_skipped",
     "\0\0\0\x18"
     "ftypisommp41avc1isom"s,
     kBinary},
    {"mp4_size_not_multiple_of_4",
     "\0\0\0\x19"
     "ftypmp42\0\0\0\0isomxxxxx"s,
     kBinary},
    {"mp4_size_beyond_content", Mp4('\x18', 20), kBinary},
    {"mp4_too_short",
     "\0\0\0\x0c"
     "ftypmp4"s,
     kBinary},
};

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, FirstMatchingSignature) {
  EXPECT_EQ(SniffContentType(GetParam().content), GetParam().expected);
}

// Row names become part of the test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Signatures, SniffTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SniffContentType, EveryHtmlTagInEitherCaseThenSpaceOrBracket) {
  const std::string_view tags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
      "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
      "<!--",
  };
  for (const std::string_view tag : tags) {
    std::string lower(tag);
    for (char& c : lower) {
      // The cast to unsigned char is needed because std::tolower is undefined for negative values
      // other than EOF.
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(SniffContentType(std::string(tag) + ">"), kHtml) << tag;
    EXPECT_EQ(SniffContentType("\r\n\t " + lower + " x"), kHtml) << tag;
    // The byte after the tag decides the match. Without that rule "<B" would also match any longer
    // word that starts with it.
    EXPECT_EQ(SniffContentType(std::string(tag) + "x>"), kText) << tag;
    // A tab may stand before a tag but does not end one.
    EXPECT_EQ(SniffContentType(std::string(tag) + "\t>"), kText) << tag;
  }
  // The space inside the doctype tag is compared exactly.
  EXPECT_EQ(SniffContentType("<!DOCTYPE\tHTML>"), kText);
}

TEST(SniffContentType, LooksOnlyAtTheFirst512Bytes) {
  // Padding pushes "<html>" past the white space of the cut content.
  const std::string padded = std::string(508, ' ') + "<html>";
  // Only 4 of the 512 bytes are left after the padding, so the sniffer sees "<htm" and finds no
  // tag.
  EXPECT_EQ(SniffContentType(padded), kText);
  // 506 spaces and the 6 bytes of the tag make exactly 512, so the closing bracket is the last
  // byte looked at.
  EXPECT_EQ(SniffContentType(std::string(506, ' ') + "<html>"), kHtml);
}

}  // namespace
}  // namespace dirserve::mediatypes
