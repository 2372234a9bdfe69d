// DirectoryEntryReader: the entries of an open directory, read a bounded
// batch at a time so that a reply can let other connections run between
// batches of a very large directory.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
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

class DirectoryEntryReader {
 public:
  // `dir_fd` is open for this request and nothing has read it yet; `fs_path` names it in
  // failure texts. Both must outlive the reader.
  DirectoryEntryReader(int dir_fd, std::string_view fs_path);

  // One batch: one read of entry records, or the kinds of a few hundred entries. True while
  // batches remain; false once the entries are complete or reading failed.
  bool Step();

  // After the last step.
  DirectoryEntries Take() { return std::move(result_); }

 private:
  struct Named {
    std::string name;
    unsigned char type;
  };
  bool ReadNames();
  bool ResolveKinds();

  int dir_fd_;
  std::string_view fs_path_;
  std::deque<Named> names_;   // grows without moving what it holds
  std::size_t resolved_ = 0;  // names whose kind is known
  bool names_complete_ = false;
  bool searchable_ = false;  // one entry's lstat succeeded
  bool done_ = false;
  DirectoryEntries result_;
};

// All batches at once.
DirectoryEntries ReadDirectoryEntries(int dir_fd, std::string_view fs_path);

}  // namespace dirserve::staticsite
