// ListingBody: the body of a directory listing, pulled by the connection. A
// listing the turn's table kept is given whole; any other is rendered a
// segment at a time (a very large directory takes bounded memory and the
// connection's other neighbours run between segments), or whole when the
// turn's other requests may share it, and then kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "httpconn/reply.h"
#include "staticsite/directory_listing.h"
#include "staticsite/listing_table.h"

namespace dirserve::staticsite {

class ListingBody : public httpconn::BodySource {
 public:
  // A listing kept by the turn's table.
  explicit ListingBody(std::shared_ptr<const ListingTable::Listing> kept);
  // The listing of `entries` (read and sorted) of the directory whose modification time is
  // `mtime`; when `shared`, rendered whole (about `estimate` bytes, ListingSizeEstimate) and
  // kept for `fs_path` with the open's `stamp`.
  ListingBody(std::vector<ListingEntry> entries, ModTime mtime, bool shared, std::size_t estimate,
              std::string fs_path, std::uint64_t stamp);

  // Each stretch of rendered lines as one run (framed exactly as writing the lines one by one
  // would frame them, in chunks of the response buffer's size), each line longer than that
  // buffer by itself, as it would be written then.
  httpconn::BodyPiece Next() override;

 private:
  void RenderSegment();

  std::shared_ptr<const ListingTable::Listing> kept_;
  std::shared_ptr<ListingTable::Listing> rendering_;
  std::vector<ListingEntry> entries_;
  std::string fs_path_;
  std::uint64_t stamp_ = 0;
  bool shared_ = false;
  std::size_t next_entry_ = 0;
  bool rendered_all_ = false;
  bool first_segment_ = true;  // holds the listing's opening already
  // Where the pieces of the current lines are.
  const RenderedLines* lines_ = nullptr;
  std::size_t at_ = 0;
  std::size_t long_line_ = 0;
  bool long_line_next_ = false;
  bool lines_done_ = true;
};

}  // namespace dirserve::staticsite
