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

asio::awaitable<void> DirectoryReply(httpconn::ParsedRequest& request, httpconn::Response& response,
                                     const DocumentRoot& root, std::string_view handler_name,
                                     int dir_fd, std::string_view dir_path,
                                     const FileStatus& dir_status) {
  // The index page. Any failure to open it or to learn its status, and any
  // index that is a FIFO or device, means there is none; nothing is reported.
  std::string index_name(handler_name == "/" ? std::string_view() : handler_name);
  index_name.append("/index.html");
  OpenResult index = root.OpenUnderRoot(index_name);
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
  // All entries are read and sorted before the first byte goes out. Each line is a write of its
  // own, so a long listing is framed in chunks of the response buffer's size, not in one chunk
  // of its own size.
  response.Header().Set("Content-Type", "text/html; charset=utf-8");
  response.SetStatus(200);
  co_await response.Write(kListingOpen);
  std::string line;
  const std::size_t count = read.entries.size();
  for (std::size_t i = 0; i < count; ++i) {
    line.clear();
    AppendListingLine(line, read.entries[i]);
    co_await response.Write(line);
    if ((i + 1) % kListingLinesPerBatch == 0 || i + 1 == count) {
      co_await response.YieldIfTurnSpent();
    }
  }
  co_await response.Write(kListingClose);
}

}  // namespace dirserve::staticsite
