// ListingTable: the directory listings one worker rendered in its current
// turn, shared by the requests of that turn so that one read of a directory
// serves them all.
//
// An entry is made by a request that listed a directory in full: it holds the
// listed directory's modification time and the rendered lines, under the
// file-system path of the requested directory. Another request uses it only
// when its own head was read before the entry's open of that directory began
// (the same stamps as the file table, runtime/worker_turn.h): the server could
// have answered it at that moment from that open, that status and those
// entries, so nothing a peer can observe changes. Failed listings and 304
// replies make no entry. The table is emptied at the end of every turn and
// holds at most kCapacity listings of at most kLargestKept bytes each. A
// listing kept in a later turn than its open began in (reading gave other
// connections their turns) serves only requests read before that open all the
// same, and goes at the end of the turn it was kept in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "staticsite/directory_listing.h"
#include "staticsite/file_status.h"

namespace dirserve::staticsite {

class ListingTable {
 public:
  static constexpr std::size_t kCapacity = 8;
  static constexpr std::size_t kLargestKept = 256 * 1024;

  struct Listing {
    ModTime mtime;  // of the listed directory
    RenderedLines lines;
  };

  ListingTable() = default;
  ListingTable(const ListingTable&) = delete;
  ListingTable& operator=(const ListingTable&) = delete;

  // This thread's table, emptied at the end of each of its turns.
  static ListingTable& Here();

  // The listing of `fs_path` that a request whose head was read at `read_stamp` may use; null
  // when there is none. It stays valid for its holder after the table let go of it.
  std::shared_ptr<const Listing> Find(std::string_view fs_path, std::uint64_t read_stamp) const;

  // Keeps `listing` of `fs_path`, whose directory's open began at `stamp`, when it is small
  // enough; a full table keeps nothing more.
  void Keep(std::string_view fs_path, std::uint64_t stamp, std::shared_ptr<const Listing> listing);

  void Empty();

 private:
  struct Entry {
    std::string path;
    std::uint64_t made = 0;
    std::shared_ptr<const Listing> listing;  // null for a free slot
  };
  std::array<Entry, kCapacity> entries_;
};

}  // namespace dirserve::staticsite
