// DirectoryListing: the HTML body that links every entry of a directory,
// rendered from a list of entries with no file system in sight.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dirserve::staticsite {

struct ListingEntry {
  std::string name;           // the bytes the directory holds
  bool is_directory = false;  // from the entry's own status (links are never directories)
};

// Ascending by bare name, bytes compared as unsigned values.
void SortListingEntries(std::vector<ListingEntry>& entries);

// The href of a display name: "*" as it is, else path-encoded, with "./" in
// front when a ":" comes before any "/" (so it cannot read as a scheme).
void AppendLinkTarget(std::string& out, std::string_view display_name);

// "<pre>\n", one "<a href=\"target\">text</a>\n" line per entry in the given
// order (directories shown with a trailing "/"), "</pre>\n".
std::string RenderDirectoryListing(const std::vector<ListingEntry>& entries);

}  // namespace dirserve::staticsite
