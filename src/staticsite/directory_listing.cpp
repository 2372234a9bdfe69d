// DirectoryListing: sorting the entries and rendering their lines.
#include "staticsite/directory_listing.h"

#include <algorithm>

#include "staticsite/canonical_path.h"
#include "staticsite/html_escape.h"

namespace dirserve::staticsite {
namespace {

// A display name is the name with "/" after it for a directory. That "/" stays as it is under
// the path encoding and the HTML escaping, and it comes after any ":" of the name, so each
// rule can be applied to the bare name with the "/" appended afterwards.
bool ReadsAsScheme(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon != std::string_view::npos &&
         name.substr(0, colon).find('/') == std::string_view::npos;
}

}  // namespace

void SortListingEntries(std::vector<ListingEntry>& entries) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned char, so 0x80 and above sort after all ASCII.
  std::sort(entries.begin(), entries.end(),
            [](const ListingEntry& a, const ListingEntry& b) { return a.name < b.name; });
}

void AppendListingLine(std::string& out, const ListingEntry& entry) {
  out.append("<a href=\"");
  if (entry.name == "*" && !entry.is_directory) {
    out.append(entry.name);
  } else {
    if (ReadsAsScheme(entry.name)) {
      out.append("./");
    }
    AppendPathEncoded(out, entry.name);
    if (entry.is_directory) {
      out.push_back('/');
    }
  }
  out.append("\">");
  AppendHtmlEscaped(out, entry.name);
  if (entry.is_directory) {
    out.push_back('/');
  }
  out.append("</a>\n");
}

std::string RenderDirectoryListing(const std::vector<ListingEntry>& entries) {
  std::size_t estimate = kListingOpen.size() + kListingClose.size();
  for (const ListingEntry& e : entries) {
    estimate += 2 * e.name.size() + 24;
  }
  std::string body;
  body.reserve(estimate);
  body.append(kListingOpen);
  for (const ListingEntry& e : entries) {
    AppendListingLine(body, e);
  }
  body.append(kListingClose);
  return body;
}

}  // namespace dirserve::staticsite
