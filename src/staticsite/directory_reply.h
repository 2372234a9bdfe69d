// DirectoryReply: a directory requested with a trailing slash, answered by its
// index page, a 304, or its listing.
#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "httpconn/parsed_request.h"
#include "httpconn/response.h"
#include "staticsite/directory_entry_reader.h"
#include "staticsite/document_root.h"
#include "staticsite/file_status.h"

namespace dirserve::staticsite {

inline constexpr std::string_view kErrorReadingDirectoryText = "Error reading directory";

// `dir` is the opened directory at `dir_path` (its file-system path) with its status.
asio::awaitable<void> DirectoryReply(httpconn::ParsedRequest& request, httpconn::Response& response,
                                     const DocumentRoot& root, std::string_view handler_name,
                                     int dir_fd, std::string_view dir_path,
                                     const FileStatus& dir_status);

}  // namespace dirserve::staticsite
