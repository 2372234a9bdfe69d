// Unicode text, the one home of these rules in the server: UTF-8 decoding and
// encoding, the White_Space property (and trimming by it), printable code
// points and the simple lower-case mapping. The type-file reader, the
// extension lookup, the Range value and the option messages' quoted form use
// them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dirserve::text {

struct DecodedChar {
  char32_t code = 0;
  std::size_t length = 0;  // bytes taken; 1 for a byte that starts no valid sequence
  bool valid = false;
};

// Decodes the character starting at text[pos] (pos < text.size()). Overlong
// forms, surrogates and values above U+10FFFF are invalid.
DecodedChar DecodeUtf8(std::string_view text, std::size_t pos);

void AppendUtf8(std::string& out, char32_t code);

bool IsUnicodeWhiteSpace(char32_t code);

// `text` without the White_Space characters at either end; bytes that start no
// valid sequence are not space and stop the trimming.
std::string_view TrimUnicodeWhiteSpace(std::string_view text);

// Letters, marks, numbers, punctuation, symbols and the ASCII space: what the
// quoted form writes as it is.
bool IsPrintable(char32_t code);

char32_t SimpleLowerCase(char32_t code);

bool IsAscii(std::string_view text);

// Lower-cases character by character with the simple mapping. Bytes that
// start no valid sequence are kept as they are.
std::string UnicodeLowerCase(std::string_view text);

// ASCII text: "A" to "Z" lower-cased, every other byte kept. Other text:
// UnicodeLowerCase. This is the lower case used for table keys.
std::string LowerCaseKey(std::string_view text);

}  // namespace dirserve::text
