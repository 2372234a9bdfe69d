// HTML escaping of the five markup characters, for listing lines and
// redirect bodies; every other byte passes unchanged.
#include "staticsite/html_escape.h"

#include <array>

namespace dirserve::staticsite {
namespace {

// The escape of a markup character; empty for every other byte.
constexpr std::string_view EscapeOf(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

// The bytes EscapeOf replaces, looked up before the switch: most bytes are plain.
constexpr std::array<bool, 256> kMarkup = [] {
  std::array<bool, 256> markup{};
  for (int c = 0; c < 256; ++c) {
    markup[c] = !EscapeOf(static_cast<char>(c)).empty();
  }
  return markup;
}();

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  // Runs of plain bytes are copied whole: most texts hold no markup character.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!kMarkup[static_cast<unsigned char>(text[i])]) {
      continue;
    }
    out.append(text.substr(run, i - run));
    out.append(EscapeOf(text[i]));
    run = i + 1;
  }
  out.append(text.substr(run));
}

}  // namespace dirserve::staticsite
