// DirectoryReply: index page, If-Modified-Since, Last-Modified, reading the
// entries, then the listing (or the one the turn kept), or its failure reply.
#include "staticsite/directory_reply.h"

#include <cstdint>
#include <memory>
#include <string>

#include "httpconn/http_date.h"
#include "runtime/server_log.h"
#include "staticsite/error_response.h"
#include "staticsite/file_content_reply.h"
#include "staticsite/listing_table.h"
#include "staticsite/preconditions.h"

namespace dirserve::staticsite {
namespace {

// Listing bytes rendered before they are written: a directory of about a thousand entries is
// one segment, and a very large one takes bounded memory and leaves other connections their
// turns between segments.
constexpr std::size_t kSegmentBytes = 64 * 1024;
// Room past a segment's end for the line that crosses it (a name of 255 bytes, escaped).
constexpr std::size_t kResponseLineSlack = 4096;

constexpr std::string_view kListingType = "text/html; charset=utf-8";

// Writes rendered lines as one run each stretch, which frames them exactly as writing them one
// by one does (in chunks of the response buffer's size), and each line longer than that buffer
// by itself, as it would be written then.
runtime::Task<void> WriteLines(httpconn::Response& response, const RenderedLines& lines) {
  const std::string_view bytes = lines.bytes;
  std::size_t at = 0;
  for (const RenderedLines::Span& line : lines.long_lines) {
    co_await response.WriteRun(bytes.substr(at, line.at - at));
    co_await response.Write(bytes.substr(line.at, line.size));
    at = line.at + line.size;
  }
  co_await response.WriteRun(bytes.substr(at));
}

void SetListingFields(httpconn::Response& response, const ModTime& mtime) {
  response.Header().Set("Last-Modified", httpconn::HttpDate(mtime.sec));
}

// Answers the request from a listing of `fs_path` that another request of the turn made after
// this one was read, as a whole: validator, status and lines. Nothing this request found
// itself has been sent by then. False when there is none.
runtime::Task<bool> AnsweredFromTable(httpconn::ParsedRequest& request,
                                      httpconn::Response& response, std::string_view fs_path) {
  const auto kept = ListingTable::Here().Find(fs_path, request.head_read_stamp);
  if (kept == nullptr) {
    co_return false;
  }
  // A validator of this request's own status goes: a 304 carries none, a listing the kept one.
  response.Header().Del("Last-Modified");
  if (IfModifiedSinceTest(request, kept->mtime) == ModifiedOutcome::kNotModified) {
    NotModifiedReply(response);
    co_return true;
  }
  SetListingFields(response, kept->mtime);
  response.Header().Set("Content-Type", kListingType);
  response.SetStatus(200);
  co_await WriteLines(response, kept->lines);
  co_return true;
}

}  // namespace

runtime::Task<void> DirectoryReply(httpconn::ParsedRequest& request, httpconn::Response& response,
                                   const DocumentRoot& root, std::string_view handler_name,
                                   OpenDirectory dir) {
  // A listing another request of this turn made after this one's head was read answers it as
  // that request's open, index attempt and reading would have. A request that waited its turn
  // away behind the others lets them run before it starts: one of them may list the directory
  // meanwhile, for this one too.
  if (co_await AnsweredFromTable(request, response, dir.fs_path)) {
    co_return;
  }
  if (response.SliceSpent()) {
    co_await response.YieldIfSliceSpent();
    if (co_await AnsweredFromTable(request, response, dir.fs_path)) {
      co_return;
    }
  }
  // The index page. Any failure to open it or to learn its status, and any
  // index that is a FIFO or device, means there is none; nothing is reported.
  std::string index_name(handler_name == "/" ? std::string_view() : handler_name);
  index_name.append("/index.html");
  // A clean name with one more clean segment is clean: no second check.
  OpenResult index = DocumentRoot::OpenFileSystemPath(root.FileSystemPathOfClean(index_name));
  int current_fd = dir.fd;
  std::string_view current_path = dir.fs_path;
  StatusResult index_status;
  const FileStatus* current = &dir.status;
  if (index.Opened()) {
    index_status = FileStatusOf(index.fd.Get(), index.fs_path);
    if (index_status.error == 0 && !IsSpecialFile(index_status.status.mode)) {
      current_fd = index.fd.Get();
      current_path = index.fs_path;
      current = &index_status.status;
    }
  }
  if (!current->is_directory) {
    co_await FileContentReply(request, response, *current, current_fd);
    co_return;
  }
  // From here on everything comes from the current directory, which is the
  // "index.html" directory when that entry is one.
  if (IfModifiedSinceTest(request, current->mtime) == ModifiedOutcome::kNotModified) {
    NotModifiedReply(response);
    co_return;
  }
  SetListingFields(response, current->mtime);
  // A very large directory takes long to read, sort and render: the connection lets the others
  // on its worker run in between.
  // Meanwhile another request may have listed the directory after this one was read.
  DirectoryEntryReader reader(current_fd, current_path);
  while (reader.Step()) {
    co_await response.YieldIfSliceSpent();
    if (co_await AnsweredFromTable(request, response, dir.fs_path)) {
      co_return;
    }
  }
  DirectoryEntries read = reader.Take();
  if (!read.error.empty()) {
    runtime::ServerLogWrite("http: error reading directory: " + read.error);
    co_await ErrorResponse(response, kErrorReadingDirectoryText, 500);
    co_return;
  }
  StepwiseListingSort sort(read.entries);
  while (sort.Step()) {
    co_await response.YieldIfSliceSpent();
    if (co_await AnsweredFromTable(request, response, dir.fs_path)) {
      co_return;
    }
  }
  // All entries are read and sorted before the first byte goes out. A listing the turn's other
  // requests may share is rendered whole and kept; any other is rendered a segment at a time.
  response.Header().Set("Content-Type", kListingType);
  response.SetStatus(200);
  std::size_t estimate = kListingOpen.size() + kListingClose.size();
  for (const ListingEntry& e : read.entries) {
    estimate += 2 * e.name.size() + 24;
  }
  const bool shared = request.read_with_others && estimate <= ListingTable::kLargestKept;
  auto listing = std::make_shared<ListingTable::Listing>();
  listing->mtime = current->mtime;
  RenderedLines& lines = listing->lines;
  lines.bytes.reserve(shared ? estimate : kSegmentBytes + kResponseLineSlack);
  lines.bytes.append(kListingOpen);
  const std::size_t count = read.entries.size();
  std::size_t next = 0;
  for (;;) {
    next = AppendListingLines(lines, read.entries, next, shared ? SIZE_MAX : kSegmentBytes,
                              httpconn::kResponseBufferSize);
    if (next == count) {
      lines.bytes.append(kListingClose);
      break;
    }
    co_await WriteLines(response, lines);
    lines.bytes.clear();
    lines.long_lines.clear();
    co_await response.YieldIfSliceSpent();
  }
  if (shared) {
    ListingTable::Here().Keep(dir.fs_path, dir.open_stamp, listing);
  }
  co_await WriteLines(response, lines);
}

}  // namespace dirserve::staticsite
