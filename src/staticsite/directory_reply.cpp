// DirectoryReply: index page, If-Modified-Since, Last-Modified, reading the
// entries, then the listing written line by line, or its failure reply.
#include "staticsite/directory_reply.h"

#include <string>

#include "httpconn/http_date.h"
#include "listener/server_log.h"
#include "staticsite/error_response.h"
#include "staticsite/file_content_reply.h"
#include "staticsite/preconditions.h"

namespace dirserve::staticsite {
namespace {

// Listing bytes rendered before they are written: a directory of about a thousand entries is
// one segment, and a very large one takes bounded memory and leaves other connections their
// turns between segments.
constexpr std::size_t kSegmentBytes = 64 * 1024;
// Room past a segment's end for the line that crosses it (a name of 255 bytes, escaped).
constexpr std::size_t kResponseLineSlack = 4096;

}  // namespace

asio::awaitable<void> DirectoryReply(httpconn::ParsedRequest& request, httpconn::Response& response,
                                     const DocumentRoot& root, std::string_view handler_name,
                                     int dir_fd, std::string_view dir_path,
                                     const FileStatus& dir_status) {
  // The index page. Any failure to open it or to learn its status, and any
  // index that is a FIFO or device, means there is none; nothing is reported.
  std::string index_name(handler_name == "/" ? std::string_view() : handler_name);
  index_name.append("/index.html");
  // A clean name with one more clean segment is clean: no second check.
  OpenResult index = DocumentRoot::OpenFileSystemPath(root.FileSystemPathOfClean(index_name));
  int current_fd = dir_fd;
  std::string_view current_path = dir_path;
  StatusResult index_status;
  const FileStatus* current = &dir_status;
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
  response.Header().Set("Last-Modified", httpconn::HttpDate(current->mtime.sec));
  // A very large directory takes long to read, sort and render: the connection lets the others
  // on its worker run in between.
  DirectoryEntryReader reader(current_fd, current_path);
  while (reader.Step()) {
    co_await response.YieldIfTurnSpent();
  }
  DirectoryEntries read = reader.Take();
  if (!read.error.empty()) {
    listener::ServerLogWrite("http: error reading directory: " + read.error);
    co_await ErrorResponse(response, kErrorReadingDirectoryText, 500);
    co_return;
  }
  StepwiseListingSort sort(read.entries);
  while (sort.Step()) {
    co_await response.YieldIfTurnSpent();
  }
  // All entries are read and sorted before the first byte goes out. The lines are rendered a
  // segment at a time and written as one run, which frames them exactly as writing them one
  // by one does (in chunks of the response buffer's size), except that a line longer than that
  // buffer is written by itself, as it would be then.
  response.Header().Set("Content-Type", "text/html; charset=utf-8");
  response.SetStatus(200);
  std::string segment;
  segment.reserve(kSegmentBytes + kResponseLineSlack);
  segment.append(kListingOpen);
  const std::size_t count = read.entries.size();
  std::size_t next = 0;
  for (bool closed = false; !closed;) {
    std::size_t long_line = std::string::npos;
    while (next < count && segment.size() < kSegmentBytes) {
      const std::size_t start = segment.size();
      AppendListingLine(segment, read.entries[next++]);
      if (segment.size() - start > httpconn::kResponseBufferSize) {
        long_line = start;
        break;
      }
    }
    const std::string_view rendered = segment;
    if (long_line == std::string::npos) {
      if (next == count) {
        segment.append(kListingClose);
        closed = true;
      }
      co_await response.WriteRun(segment);
    } else {
      co_await response.WriteRun(rendered.substr(0, long_line));
      co_await response.Write(rendered.substr(long_line));
    }
    segment.clear();
    co_await response.YieldIfTurnSpent();
  }
}

}  // namespace dirserve::staticsite
