// DirectoryListing: the HTML body that links every entry of a directory,
// rendered from a list of entries with no file system in sight.
#pragma once

#include <cstddef>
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
// order (directories shown with a trailing "/"), "</pre>\n". With `line_ends`
// the offset just past each line (opening and closing line included) is
// recorded there, so the lines can be written one after another; a name may
// hold a line feed, so the body cannot be split at line feeds afterwards.
std::string RenderDirectoryListing(const std::vector<ListingEntry>& entries,
                                   std::vector<std::size_t>* line_ends = nullptr);

}  // namespace dirserve::staticsite
