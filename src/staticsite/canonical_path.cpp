// Canonical request paths and the path percent-encoding.
#include "staticsite/canonical_path.h"

#include "staticsite/lexical_clean.h"

namespace dirserve::staticsite {
namespace {

bool KeptByPathEncoding(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CanonicalPath(std::string_view decoded) {
  if (decoded.empty()) {
    return "/";
  }
  std::string rooted;
  if (decoded.front() != '/') {
    rooted.reserve(decoded.size() + 1);
    rooted.push_back('/');
    rooted.append(decoded);
    decoded = rooted;
  }
  std::string cleaned = LexicalClean(decoded);
  if (decoded.back() == '/' && cleaned != "/") {
    cleaned.push_back('/');
  }
  return cleaned;
}

bool IsCanonicalPath(std::string_view decoded) {
  // A trailing "/" survives canonicalisation; everything before it must be
  // clean already and hold at least one segment ("//" becomes "/").
  if (decoded.size() > 1 && decoded.back() == '/') {
    decoded.remove_suffix(1);
    if (decoded.size() == 1) {
      return false;
    }
  }
  return IsCleanRootedPath(decoded);
}

void AppendPathEncoded(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptByPathEncoding(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace dirserve::staticsite
