// Media-type syntax: token "/" token, parameters, quoted strings, and the
// charset rule for "text/" types.
#include "mediatypes/media_type_text.h"

#include <cstring>

#include "text/ascii_text.h"
#include "text/unicode_text.h"

namespace dirserve::mediatypes {
namespace {

// Validates a media type in one left-to-right pass and works out the text to store for it. Check()
// cuts the input at the first semicolon, tests the lower-cased type part, then hands the rest to
// CheckParameters(). The Consume helpers and SkipBlanks() take a string_view by reference and move
// its front past what they read, so the order of calls is the grammar. StoredMediaTypeText()
// chooses its result from the flags that Check() returns.
constexpr std::string_view kDefaultTextCharset = "; charset=utf-8";

bool IsTokenByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x21 && b <= 0x7E && std::strchr("\"()<>@,;:\\/[]?=", c) == nullptr;
}

// Removes and returns the leading run of token bytes.
std::string_view ConsumeToken(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && IsTokenByte(text[n])) {
    ++n;
  }
  const std::string_view token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

bool IsTypeAndSubtype(std::string_view lowered) {
  const std::string_view type = ConsumeToken(lowered);
  if (type.empty()) {
    return false;
  }
  // A type alone is accepted: "text" passes here, while "text/" fails below on its empty subtype.
  if (lowered.empty()) {
    return true;
  }
  if (lowered.front() != '/') {
    return false;
  }
  lowered.remove_prefix(1);
  const std::string_view subtype = ConsumeToken(lowered);
  return !subtype.empty() && lowered.empty();
}

// A quoted string at the front of `text`; a backslash takes the next byte as is.
bool ConsumeQuotedString(std::string_view& text) {
  // Starts at 1 to step over the opening quote, which the caller has already seen. A backslash as
  // the last byte moves i past the end, so the string counts as unterminated.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && text::IsAsciiSpace(text.front())) {
    text.remove_prefix(1);
  }
}

struct Parameters {
  bool well_formed = false;
  bool has_charset = false;
};

// `text` is everything after the first ";". An empty remainder (a bare
// trailing ";") is well-formed.
Parameters CheckParameters(std::string_view text) {
  Parameters result;
  for (;;) {
    SkipBlanks(text);
    if (text.empty()) {
      break;
    }
    const std::string_view attribute = ConsumeToken(text);
    // No blank may stand around "=": "a =b" fails here because the blank ends the token, and "a=
    // b" fails below on an empty value.
    if (attribute.empty() || text.empty() || text.front() != '=') {
      return result;
    }
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '"') {
      if (!ConsumeQuotedString(text)) {
        return result;
      }
    } else if (ConsumeToken(text).empty()) {
      return result;
    }
    if (text::LowerCaseKey(attribute) == "charset") {
      // Noted at any position in the list; repeated attributes are not rejected.
      result.has_charset = true;
    }
    SkipBlanks(text);
    if (text.empty()) {
      break;
    }
    if (text.front() != ';') {
      return result;
    }
    text.remove_prefix(1);
  }
  result.well_formed = true;
  return result;
}

struct Checked {
  bool valid = false;
  bool has_charset = false;
  bool has_semicolon = false;
  std::string lowered_type;  // type and subtype, lower-cased and trimmed
};

Checked Check(std::string_view text) {
  Checked result;
  const std::size_t semicolon = text.find(';');
  result.has_semicolon = semicolon != std::string_view::npos;
  result.lowered_type =
      std::string(text::TrimAsciiSpace(text::LowerCaseKey(text.substr(0, semicolon))));
  if (!IsTypeAndSubtype(result.lowered_type)) {
    return result;
  }
  if (result.has_semicolon) {
    const Parameters parameters = CheckParameters(text.substr(semicolon + 1));
    if (!parameters.well_formed) {
      return result;
    }
    result.has_charset = parameters.has_charset;
  }
  result.valid = true;
  return result;
}

}  // namespace

bool IsValidMediaType(std::string_view text) { return Check(text).valid; }

std::optional<std::string> StoredMediaTypeText(std::string_view text) {
  Checked checked = Check(text);
  if (!checked.valid) {
    return std::nullopt;
  }
  if (text.starts_with("text/") && !checked.has_charset) {
    // "text/html" becomes "text/html; charset=utf-8", while "text/html; a=b" and "text/html;" give
    // the empty text, which differs from nullopt in that the input was valid.
    if (checked.has_semicolon) {
      return std::string();
    }
    return std::move(checked.lowered_type) += kDefaultTextCharset;
  }
  return std::string(text);
}

}  // namespace dirserve::mediatypes
