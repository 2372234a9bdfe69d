// Entity tags and entity-tag lists as read from request headers.
#include "staticsite/entity_tag_list.h"

namespace dirserve::staticsite {
namespace {

// Leaves out controls, space, the double quote (0x22) and DEL; the unsigned parameter keeps bytes
// from 0x80 up above 0x23 instead of negative.
bool IsTagChar(unsigned char c) { return c == 0x21 || (c >= 0x23 && c != 0x7F); }

bool IsListSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The length counts the prefix and both quotes: W/"a" starts at i = 2, finds the closing quote at
// 4 and gives 5.
std::size_t EntityTagLength(std::string_view text) {
  std::size_t i = text.starts_with("W/") ? 2 : 0;
  if (i >= text.size() || text[i] != '"') {
    return 0;
  }
  for (++i; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      return i + 1;
    }
    if (!IsTagChar(c)) {
      return 0;
    }
  }
  // The text ended before a closing quote.
  return 0;
}

std::string_view TrimListSpace(std::string_view text) {
  while (!text.empty() && IsListSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsListSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Every pass returns or drops at least one byte, so the scan ends. Empty elements are skipped, and
// tags need no comma between them.
TagListEnd ScanEntityTagList(std::string_view value) {
  for (;;) {
    value = TrimListSpace(value);
    if (value.empty()) {
      return TagListEnd::kExhausted;
    }
    if (value.front() == ',') {
      value.remove_prefix(1);
      continue;
    }
    // Only the first byte counts, so "*x" also ends here.
    if (value.front() == '*') {
      return TagListEnd::kStar;
    }
    const std::size_t n = EntityTagLength(value);
    if (n == 0) {
      return TagListEnd::kMalformed;
    }
    // A tag read here would be compared with the file's; it has none.
    value.remove_prefix(n);
  }
}

}  // namespace dirserve::staticsite
