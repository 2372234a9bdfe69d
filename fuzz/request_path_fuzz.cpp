// Fuzzes the path rules of the static site: canonicalisation agrees with its
// allocation-free check and is idempotent, no name leads above the document
// root, and listing rendering escapes every byte that could break the markup
// and records where each of its lines ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "staticsite/canonical_path.h"
#include "staticsite/directory_listing.h"
#include "staticsite/document_root.h"
#include "staticsite/lexical_clean.h"

namespace {

using namespace dirserve::staticsite;

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

bool HasDotDotSegment(std::string_view path) {
  return path == ".." || path.starts_with("../") || path.ends_with("/..") ||
         path.find("/../") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string canonical = CanonicalPath(input);
  Check(IsCanonicalPath(input) == (canonical == input));
  Check(IsCanonicalPath(canonical));
  Check(CanonicalPath(canonical) == canonical);
  Check(!HasDotDotSegment(canonical));

  const std::string cleaned = LexicalClean(input);
  Check(LexicalClean(cleaned) == cleaned);

  static const DocumentRoot absolute_root("/srv/site");
  const std::string fs_path = absolute_root.FileSystemPath(input);
  Check(fs_path == "/srv/site" || fs_path.starts_with("/srv/site/"));
  Check(!HasDotDotSegment(fs_path));
  static const DocumentRoot relative_root("../site");
  const std::string relative = relative_root.FileSystemPath(input);
  Check(relative == "../site" || relative.starts_with("../site/"));
  Check(!HasDotDotSegment(std::string_view(relative).substr(3)));

  // Names are split at NUL as a directory would never hold one.
  std::vector<ListingEntry> entries;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) {
      end = input.size();
    }
    std::string name(input.substr(start, end - start));
    if (!name.empty() && name.find('/') == std::string::npos) {
      const bool dir = (name.size() & 1) != 0;
      entries.push_back({std::move(name), dir});
    }
    start = end + 1;
  }
  SortListingEntries(entries);
  const std::string body = RenderDirectoryListing(entries);
  // The body is the opening line, one "<a ...</a>\n" line per entry, the closing line.
  std::string joined(kListingOpen);
  for (const auto& e : entries) {
    std::string line;
    AppendListingLine(line, e);
    Check(line.starts_with("<a href=\"") && line.ends_with("</a>\n"));
    joined.append(line);
  }
  joined.append(kListingClose);
  Check(body == joined);
  // One line per entry between the opening and closing lines; the markup
  // characters only ever come from the template.
  Check(body.starts_with("<pre>\n") && body.ends_with("</pre>\n"));
  std::size_t lines = 0;
  std::size_t quotes = 0;
  std::size_t angles = 0;
  for (const char c : body) {
    lines += c == '\n' ? 1 : 0;
    quotes += c == '"' ? 1 : 0;
    angles += c == '<' ? 1 : 0;
  }
  std::size_t newlines_in_names = 0;
  for (const auto& e : entries) {
    for (const char c : e.name) {
      newlines_in_names += c == '\n' ? 1 : 0;
    }
  }
  Check(lines == entries.size() + 2 + newlines_in_names);
  Check(quotes == 2 * entries.size());
  Check(angles == 2 * entries.size() + 2);
  return 0;
}
