// Canonical request paths and the path percent-encoding.
#include "staticsite/canonical_path.h"

#include <array>

#include "staticsite/lexical_clean.h"

namespace dirserve::staticsite {
namespace {

// The bytes the path encoding keeps as they are: letters, digits and - . _ ~ $ & + , / : ; = @.
constexpr std::array<bool, 256> kKeptByPathEncoding = [] {
  std::array<bool, 256> kept{};
  for (int c = 0; c < 256; ++c) {
    kept[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  }
  for (const char c : std::string_view("-._~$&+,/:;=@")) {
    kept[static_cast<unsigned char>(c)] = true;
  }
  return kept;
}();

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
  // Runs of kept bytes are copied whole: most names need no encoding at all.
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (kKeptByPathEncoding[c]) {
      continue;
    }
    out.append(bytes.substr(run, i - run));
    const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(encoded, sizeof encoded);
    run = i + 1;
  }
  out.append(bytes.substr(run));
}

}  // namespace dirserve::staticsite
