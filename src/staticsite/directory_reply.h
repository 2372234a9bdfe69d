// DirectoryReply: a directory requested with a trailing slash, answered by its
// index page, a 304, or its listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "httpconn/parsed_request.h"
#include "httpconn/response.h"
#include "staticsite/directory_listing.h"
#include "staticsite/document_root.h"
#include "staticsite/file_status.h"

namespace dirserve::staticsite {

inline constexpr std::string_view kErrorReadingDirectoryText = "Error reading directory";

// The entries of an open directory, "." and ".." left out, each with its own
// status (links not followed). Entries that vanish meanwhile are skipped. On
// failure `error` holds the text the log shows, e.g.
// "lstat docs/secret: permission denied" or "readdirent: ...".
struct DirectoryEntries {
  std::vector<ListingEntry> entries;
  std::string error;
};
DirectoryEntries ReadDirectoryEntries(int dir_fd, std::string_view fs_path);

// `dir` is the opened directory at `dir_path` (its file-system path) with its status.
asio::awaitable<void> DirectoryReply(httpconn::ParsedRequest& request, httpconn::Response& response,
                                     const DocumentRoot& root, std::string_view handler_name,
                                     int dir_fd, std::string_view dir_path,
                                     const FileStatus& dir_status);

}  // namespace dirserve::staticsite
