// Fuzzes the type-file parser and the media-type check: the same bytes fed
// whole and in two pieces give the same lines, and what is registered obeys
// the storing rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mediatypes/media_type_text.h"
#include "mediatypes/type_file_reader.h"
#include "text/unicode_text.h"

namespace {

using dirserve::mediatypes::TypeFileParser;

struct Parsed {
  std::vector<std::string> lines;  // type and extensions joined by NUL
  bool ok = false;
};

Parsed Parse(std::string_view data, std::size_t split) {
  Parsed parsed;
  TypeFileParser parser([&](std::string_view type, std::span<const std::string_view> exts) {
    if (exts.empty() || type.empty() || type.front() == '#') {
      std::abort();
    }
    std::string line(type);
    for (const std::string_view ext : exts) {
      if (ext.empty() || ext.front() == '#') {
        std::abort();
      }
      line += '\0';
      line += ext;
      (void)dirserve::text::LowerCaseKey(ext);
    }
    parsed.lines.push_back(std::move(line));
    const auto stored = dirserve::mediatypes::StoredMediaTypeText(type);
    if (stored && type.starts_with("text/") && type.find(';') == std::string_view::npos &&
        !stored->ends_with("; charset=utf-8")) {
      std::abort();
    }
  });
  parsed.ok =
      parser.Feed(data.substr(0, split)) && parser.Feed(data.substr(split)) && parser.Finish();
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const std::size_t split = size == 0 ? 0 : bytes[0] % (size + 1);
  const Parsed whole = Parse(data, size);
  const Parsed pieces = Parse(data, split);
  if (whole.ok != pieces.ok || (whole.ok && whole.lines != pieces.lines)) {
    std::abort();
  }
  return 0;
}
