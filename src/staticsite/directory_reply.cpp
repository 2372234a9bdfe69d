// DirectoryReply: index page, If-Modified-Since, Last-Modified, reading the
// entries, then the listing (or the one the turn kept), or its failure reply.
#include "staticsite/directory_reply.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "httpconn/http_date.h"
#include "runtime/server_log.h"
#include "staticsite/directory_entry_reader.h"
#include "staticsite/directory_listing.h"
#include "staticsite/error_response.h"
#include "staticsite/file_content_reply.h"
#include "staticsite/listing_body.h"
#include "staticsite/listing_table.h"
#include "staticsite/preconditions.h"

namespace dirserve::staticsite {
namespace {

constexpr std::string_view kListingType = "text/html; charset=utf-8";

// Answers the request from a listing of `fs_path` that another request of the turn made after
// this one was read, as a whole: validator, status and lines. Nothing this request found
// itself has been sent by then. False when there is none.
bool AnsweredFromTable(const httpconn::ParsedRequest& request, httpconn::Reply& reply,
                       std::string_view fs_path) {
  std::shared_ptr<const ListingTable::Listing> kept =
      ListingTable::Here().Find(fs_path, request.head_read_stamp);
  if (kept == nullptr) {
    return false;
  }
  // A validator of this request's own status goes: a 304 carries none, a listing the kept one.
  reply.header.Del("Last-Modified");
  if (IfModifiedSinceTest(request, kept->mtime) == ModifiedOutcome::kNotModified) {
    NotModifiedReply(reply);
    return true;
  }
  reply.header.Set("Last-Modified", httpconn::HttpDate(kept->mtime.sec));
  reply.header.Set("Content-Type", kListingType);
  reply.status = 200;
  reply.source = std::make_unique<ListingBody>(std::move(kept));
  return true;
}

// The directory's work after the first look at the table: the index page, then reading and
// sorting the entries. A request that waited its slice away behind the others looks at the
// table again before it goes on: one of them may have listed the directory meanwhile, for
// this one too.
class DirectoryStep : public httpconn::PendingReply {
 public:
  DirectoryStep(const httpconn::ParsedRequest& request, const DocumentRoot& root,
                std::string_view handler_name, OpenDirectory dir)
      : request_(request), root_(root), handler_name_(handler_name), dir_(std::move(dir)) {}

  bool Step(httpconn::Reply& reply, const runtime::TimeSlice& slice) override {
    if (waited_) {
      waited_ = false;
      if (AnsweredFromTable(request_, reply, dir_.fs_path)) {
        return true;
      }
    }
    switch (phase_) {
      case Phase::kStart:
        if (slice.Spent()) {
          phase_ = Phase::kIndex;
          return Wait();
        }
        [[fallthrough]];
      case Phase::kIndex:
        if (Index(reply)) {
          return true;
        }
        phase_ = Phase::kReading;
        [[fallthrough]];
      case Phase::kReading:
        if (const std::optional<bool> stopped = Batches(*reader_, reply, slice)) {
          return *stopped;
        }
        entries_ = reader_->Take();
        reader_.reset();
        if (!entries_.error.empty()) {
          runtime::ServerLogWrite("http: error reading directory: " + entries_.error);
          ErrorResponse(reply, kErrorReadingDirectoryText, 500);
          return true;
        }
        sort_.emplace(entries_.entries);
        phase_ = Phase::kSorting;
        [[fallthrough]];
      case Phase::kSorting:
        if (const std::optional<bool> stopped = Batches(*sort_, reply, slice)) {
          return *stopped;
        }
        break;
    }
    // All entries are read and sorted before the first byte goes out. A listing the turn's
    // other requests may share is rendered whole and kept; any other is rendered a segment at a
    // time.
    reply.header.Set("Content-Type", kListingType);
    reply.status = 200;
    const std::size_t estimate = ListingSizeEstimate(entries_.entries);
    const bool shared = request_.read_with_others && estimate <= ListingTable::kLargestKept;
    reply.source = std::make_unique<ListingBody>(std::move(entries_.entries), current_mtime_,
                                                 shared, estimate, dir_.fs_path, dir_.open_stamp);
    return true;
  }

 private:
  enum class Phase { kStart, kIndex, kReading, kSorting };

  bool Wait() {
    waited_ = true;
    return false;
  }

  // Runs `work`'s steps (reading or sorting) to their end, looking at the table after each:
  // nothing once the work is done, else what Step() returns (the slice was spent, or another
  // request's listing answered this one).
  template <typename Work>
  std::optional<bool> Batches(Work& work, httpconn::Reply& reply, const runtime::TimeSlice& slice) {
    while (work.Step()) {
      if (slice.Spent()) {
        return Wait();
      }
      if (AnsweredFromTable(request_, reply, dir_.fs_path)) {
        return true;
      }
    }
    return std::nullopt;
  }

  // The index page. Any failure to open it or to learn its status, and any index that is a
  // FIFO or device, means there is none; nothing is reported. True when the reply is complete
  // (the index page, or a 304); else the listing's reading is set up.
  bool Index(httpconn::Reply& reply) {
    std::string index_name(handler_name_ == "/" ? std::string_view() : handler_name_);
    index_name.append("/index.html");
    // A clean name with one more clean segment is clean: no second check.
    OpenResult index = DocumentRoot::OpenFileSystemPath(root_.FileSystemPathOfClean(index_name));
    if (index.Opened()) {
      StatusResult index_status = FileStatusOf(index.fd.Get(), index.fs_path);
      if (index_status.error == 0 && !IsSpecialFile(index_status.status.mode)) {
        if (!index_status.status.is_directory) {
          FileContentReply(request_, reply, index_status.status, FileHold(std::move(index.fd)));
          return true;
        }
        // From here on everything comes from the "index.html" directory.
        current_fd_ = std::move(index.fd);
        current_path_ = std::move(index.fs_path);
        current_mtime_ = index_status.status.mtime;
        return List(reply);
      }
    }
    current_mtime_ = dir_.status.mtime;
    return List(reply);
  }

  bool List(httpconn::Reply& reply) {
    if (IfModifiedSinceTest(request_, current_mtime_) == ModifiedOutcome::kNotModified) {
      NotModifiedReply(reply);
      return true;
    }
    reply.header.Set("Last-Modified", httpconn::HttpDate(current_mtime_.sec));
    const bool own = current_fd_.Valid();
    reader_.emplace(own ? current_fd_.Get() : dir_.fd.Get(),
                    own ? std::string_view(current_path_) : std::string_view(dir_.fs_path));
    return false;
  }

  const httpconn::ParsedRequest& request_;
  const DocumentRoot& root_;
  std::string handler_name_;
  OpenDirectory dir_;
  Phase phase_ = Phase::kStart;
  bool waited_ = false;
  UniqueFd current_fd_;  // the "index.html" directory, when that is what is listed
  std::string current_path_;
  ModTime current_mtime_;
  std::optional<DirectoryEntryReader> reader_;
  DirectoryEntries entries_;
  std::optional<StepwiseListingSort> sort_;
};

}  // namespace

void DirectoryReply(const httpconn::ParsedRequest& request, httpconn::Reply& reply,
                    const DocumentRoot& root, std::string_view handler_name, OpenDirectory dir) {
  // A listing another request of this turn made after this one's head was read answers it as
  // that request's open, index attempt and reading would have.
  if (AnsweredFromTable(request, reply, dir.fs_path)) {
    return;
  }
  reply.pending = std::make_unique<DirectoryStep>(request, root, handler_name, std::move(dir));
}

}  // namespace dirserve::staticsite
