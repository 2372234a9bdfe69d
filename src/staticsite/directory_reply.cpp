// DirectoryReply: index page, If-Modified-Since, Last-Modified, reading the
// entries and the listing or its failure reply.
#include "staticsite/directory_reply.h"

#include <algorithm>
#include <string>
#include <vector>

#include "httpconn/http_date.h"
#include "listener/server_log.h"
#include "staticsite/conditionals.h"
#include "staticsite/error_response.h"
#include "staticsite/file_content_reply.h"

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
  // All entries are read and sorted before the first byte goes out. The lines
  // are written one by one, so a long listing is framed in chunks of the
  // response buffer's size, not in one chunk of its own size.
  response.Header().Set("Content-Type", "text/html; charset=utf-8");
  response.SetStatus(200);
  co_await response.Write(kListingOpen);
  std::string lines;
  std::vector<std::size_t> line_ends;
  const std::size_t count = read.entries.size();
  for (std::size_t first = 0; first < count; first += kListingLinesPerBatch) {
    const std::size_t last = std::min(count, first + kListingLinesPerBatch);
    lines.clear();
    line_ends.clear();
    for (std::size_t i = first; i < last; ++i) {
      AppendListingLine(lines, read.entries[i]);
      line_ends.push_back(lines.size());
    }
    const std::string_view batch = lines;
    std::size_t start = 0;
    for (const std::size_t end : line_ends) {
      co_await response.Write(batch.substr(start, end - start));
      start = end;
    }
    co_await response.YieldIfTurnSpent();
  }
  co_await response.Write(kListingClose);
}

}  // namespace dirserve::staticsite
