// DirectoryListing rendering.
#include "staticsite/directory_listing.h"

#include <algorithm>

#include "staticsite/canonical_path.h"
#include "staticsite/html_escape.h"

namespace dirserve::staticsite {

void SortListingEntries(std::vector<ListingEntry>& entries) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned char, so 0x80 and above sort after all ASCII.
  std::sort(entries.begin(), entries.end(),
            [](const ListingEntry& a, const ListingEntry& b) { return a.name < b.name; });
}

void AppendLinkTarget(std::string& out, std::string_view display_name) {
  if (display_name == "*") {
    out.append(display_name);
    return;
  }
  const std::size_t colon = display_name.find(':');
  if (colon != std::string_view::npos &&
      display_name.substr(0, colon).find('/') == std::string_view::npos) {
    out.append("./");
  }
  AppendPathEncoded(out, display_name);
}

std::string RenderDirectoryListing(const std::vector<ListingEntry>& entries,
                                   std::vector<std::size_t>* line_ends) {
  constexpr std::string_view kOpen = "<pre>\n";
  constexpr std::string_view kClose = "</pre>\n";
  std::size_t estimate = kOpen.size() + kClose.size();
  for (const ListingEntry& e : entries) {
    estimate += 2 * e.name.size() + 24;
  }
  std::string body;
  body.reserve(estimate);
  body.append(kOpen);
  if (line_ends != nullptr) {
    line_ends->clear();
    line_ends->reserve(entries.size() + 2);
    line_ends->push_back(body.size());
  }
  std::string display;
  for (const ListingEntry& e : entries) {
    display.assign(e.name);
    if (e.is_directory) {
      display.push_back('/');
    }
    body.append("<a href=\"");
    AppendLinkTarget(body, display);
    body.append("\">");
    AppendHtmlEscaped(body, display);
    body.append("</a>\n");
    if (line_ends != nullptr) {
      line_ends->push_back(body.size());
    }
  }
  body.append(kClose);
  if (line_ends != nullptr) {
    line_ends->push_back(body.size());
  }
  return body;
}

}  // namespace dirserve::staticsite
