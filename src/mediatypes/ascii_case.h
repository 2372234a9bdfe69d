// ASCII case: folding one byte, lower-casing a text and comparing two texts
// ignoring case, with every byte outside A-Z and a-z left as it is. The one
// home of this rule for every layer: media-type keys use it here, the listener
// for service names, and HTTP for field names and list elements.
#pragma once

#include <string>
#include <string_view>

namespace dirserve::mediatypes {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

constexpr bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

inline std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = AsciiLower(c);
  }
  return out;
}

}  // namespace dirserve::mediatypes
