// The listing's lines as pieces, segment after segment.
#include "staticsite/listing_body.h"

#include <cstdint>
#include <utility>

#include "httpconn/response.h"

namespace dirserve::staticsite {
namespace {

// Listing bytes rendered before they are written: a directory of about a thousand entries is
// one segment, and a very large one takes bounded memory and leaves other connections their
// turns between segments.
constexpr std::size_t kSegmentBytes = 64 * 1024;
// Room past a segment's end for the line that crosses it (a name of 255 bytes, escaped).
constexpr std::size_t kResponseLineSlack = 4096;

}  // namespace

ListingBody::ListingBody(std::shared_ptr<const ListingTable::Listing> kept)
    : kept_(std::move(kept)), rendered_all_(true), lines_(&kept_->lines), lines_done_(false) {}

ListingBody::ListingBody(std::vector<ListingEntry> entries, ModTime mtime, bool shared,
                         std::size_t estimate, std::string fs_path, std::uint64_t stamp)
    : rendering_(std::make_shared<ListingTable::Listing>()),
      entries_(std::move(entries)),
      fs_path_(std::move(fs_path)),
      stamp_(stamp),
      shared_(shared) {
  rendering_->mtime = mtime;
  rendering_->lines.bytes.reserve(shared_ ? estimate : kSegmentBytes + kResponseLineSlack);
  rendering_->lines.bytes.append(kListingOpen);
}

void ListingBody::RenderSegment() {
  RenderedLines& lines = rendering_->lines;
  if (!first_segment_) {
    lines.bytes.clear();
    lines.long_lines.clear();
  }
  first_segment_ = false;
  next_entry_ = AppendListingLines(lines, entries_, next_entry_, shared_ ? SIZE_MAX : kSegmentBytes,
                                   httpconn::kResponseBufferSize);
  if (next_entry_ == entries_.size()) {
    lines.bytes.append(kListingClose);
    rendered_all_ = true;
    if (shared_) {
      ListingTable::Here().Keep(fs_path_, stamp_, rendering_);
    }
  }
  lines_ = &lines;
  at_ = 0;
  long_line_ = 0;
  long_line_next_ = false;
  lines_done_ = false;
}

httpconn::BodyPiece ListingBody::Next() {
  if (lines_done_) {
    if (rendered_all_) {
      return httpconn::BodyPiece::End();
    }
    RenderSegment();
  }
  const std::string_view bytes = lines_->bytes;
  if (long_line_ < lines_->long_lines.size()) {
    const RenderedLines::Span& line = lines_->long_lines[long_line_];
    if (long_line_next_) {
      long_line_next_ = false;
      ++long_line_;
      at_ = line.at + line.size;
      return httpconn::BodyPiece::Bytes(bytes.substr(line.at, line.size));
    }
    long_line_next_ = true;
    return httpconn::BodyPiece::Run(bytes.substr(at_, line.at - at_));
  }
  lines_done_ = true;
  return httpconn::BodyPiece::Run(bytes.substr(at_));
}

}  // namespace dirserve::staticsite
