// ByteClass: a set of bytes as a 256-entry table, built at compile time, for
// the character classes of the request reader (tokens, host bytes, field values),
// and the hexadecimal digit values shared by targets and chunk sizes.
#pragma once

#include <string_view>

namespace dirserve::httpconn {

struct ByteClass {
  bool member[256] = {};

  // `extra` plus, with `alnum`, the ASCII letters and digits.
  constexpr ByteClass(std::string_view extra, bool alnum) {
    for (char c : extra) {
      member[static_cast<unsigned char>(c)] = true;
    }
    for (int c = 0; alnum && c < 256; ++c) {
      member[c] =
          member[c] || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
  }
  constexpr bool Has(char c) const { return member[static_cast<unsigned char>(c)]; }
  constexpr bool All(std::string_view s) const {
    for (char c : s) {
      if (!Has(c)) {
        return false;
      }
    }
    return true;
  }
};

// The value of a hexadecimal digit in either case; -1 for any other byte.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace dirserve::httpconn
