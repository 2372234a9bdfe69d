// Reading the entries of an open directory for its listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "staticsite/directory_listing.h"

namespace dirserve::staticsite {

// The entries of an open directory, "." and ".." left out, each with its own
// status (links not followed). Entries that vanish meanwhile are skipped. On
// failure `error` holds the text the log shows, e.g.
// "lstat docs/secret: permission denied" or "readdirent: ...".
struct DirectoryEntries {
  std::vector<ListingEntry> entries;
  std::string error;
};
DirectoryEntries ReadDirectoryEntries(int dir_fd, std::string_view fs_path);

}  // namespace dirserve::staticsite
