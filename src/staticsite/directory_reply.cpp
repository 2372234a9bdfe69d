// DirectoryReply: index page, If-Modified-Since, Last-Modified, reading the
// entries and the listing or its failure reply.
#include "staticsite/directory_reply.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "httpconn/http_date.h"
#include "listener/server_log.h"
#include "listener/system_error_text.h"
#include "staticsite/conditionals.h"
#include "staticsite/error_response.h"
#include "staticsite/file_content_reply.h"

namespace dirserve::staticsite {
namespace {

// Directory entries are read straight from the request's handle, this many bytes of records at
// a time: a listing of a few hundred entries takes one call, with no stream or heap buffer.
constexpr std::size_t kEntryBufferSize = 32768;

}  // namespace

DirectoryEntries ReadDirectoryEntries(int dir_fd, std::string_view fs_path) {
  DirectoryEntries result;
  // The handle was opened for this request and nothing has read it, so reading starts at the
  // first entry without a rewind.
  alignas(dirent64) char records[kEntryBufferSize];
  struct Named {
    std::string name;
    unsigned char type;
  };
  std::vector<Named> names;
  while (true) {
    const ssize_t got = ::getdents64(dir_fd, records, sizeof records);
    if (got < 0) {
      result.error = "readdirent: " + listener::SystemErrorText(errno);
      return result;
    }
    if (got == 0) {
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(records + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      names.push_back(Named{std::string(name), entry->d_type});
    }
  }
  result.entries.reserve(names.size());
  // What can make an entry's lstat fail, other than its removal, is the directory's own
  // search permission, the same for every entry. Once one entry's lstat has succeeded, the
  // type the directory records with each name (which, like lstat, does not follow symbolic
  // links) stands in for the call; only names whose type the file system leaves unknown are
  // still asked.
  bool searchable = false;
  for (Named& named : names) {
    if (searchable && named.type != DT_UNKNOWN) {
      result.entries.push_back(ListingEntry{std::move(named.name), named.type == DT_DIR});
      continue;
    }
    // Relative to the open directory: the path is not resolved again for every entry.
    struct stat st;
    if (::fstatat(dir_fd, named.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error_number = errno;
      if (error_number == ENOENT) {
        continue;  // removed between reading the names and now
      }
      result.entries.clear();
      result.error.append("lstat ");
      result.error.append(fs_path);
      result.error.push_back('/');
      result.error.append(named.name);
      result.error.append(": ");
      result.error.append(listener::SystemErrorText(error_number));
      return result;
    }
    searchable = true;
    result.entries.push_back(ListingEntry{std::move(named.name), S_ISDIR(st.st_mode)});
  }
  return result;
}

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
  DirectoryEntries read = ReadDirectoryEntries(current_fd, current_path);
  if (!read.error.empty()) {
    listener::ServerLogWrite("http: error reading directory: " + read.error);
    co_await ErrorResponse(response, kErrorReadingDirectoryText, 500);
    co_return;
  }
  SortListingEntries(read.entries);
  // All entries are read and sorted before the first byte goes out. The lines
  // are written one by one, so a long listing is framed in chunks of the
  // response buffer's size, not in one chunk of its own size.
  std::vector<std::size_t> line_ends;
  const std::string body = RenderDirectoryListing(read.entries, &line_ends);
  response.Header().Set("Content-Type", "text/html; charset=utf-8");
  response.SetStatus(200);
  const std::string_view all = body;
  std::size_t start = 0;
  for (const std::size_t end : line_ends) {
    co_await response.Write(all.substr(start, end - start));
    start = end;
  }
}

}  // namespace dirserve::staticsite
