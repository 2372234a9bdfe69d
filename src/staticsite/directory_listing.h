// DirectoryListing: the HTML body that links every entry of a directory,
// rendered line by line from a list of entries with no file system in sight.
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

// The first and last lines of every listing.
inline constexpr std::string_view kListingOpen = "<pre>\n";
inline constexpr std::string_view kListingClose = "</pre>\n";

// Appends the entry's line: "<a href=\"target\">text</a>\n", where a directory
// is shown with a trailing "/" and the target is the display name path-encoded
// ("*" as it is), with "./" in front when a ":" comes before any "/" (so it
// cannot read as a scheme). A name may hold a line feed, so one entry's line
// may hold several.
void AppendListingLine(std::string& out, const ListingEntry& entry);

// The whole body: kListingOpen, the line of every entry in the given order,
// kListingClose.
std::string RenderDirectoryListing(const std::vector<ListingEntry>& entries);

}  // namespace dirserve::staticsite
