// DirectoryReply: a directory requested with a trailing slash, answered by its
// index page, a 304, or its listing.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/task.h"

#include "httpconn/parsed_request.h"
#include "httpconn/response.h"
#include "staticsite/directory_entry_reader.h"
#include "staticsite/document_root.h"
#include "staticsite/file_status.h"

namespace dirserve::staticsite {

inline constexpr std::string_view kErrorReadingDirectoryText = "Error reading directory";

// The requested directory as this request opened it.
struct OpenDirectory {
  int fd;
  std::string_view fs_path;
  const FileStatus& status;
  std::uint64_t open_stamp;  // taken before the open began (runtime/worker_turn.h)
};

runtime::Task<void> DirectoryReply(httpconn::ParsedRequest& request, httpconn::Response& response,
                                   const DocumentRoot& root, std::string_view handler_name,
                                   OpenDirectory dir);

}  // namespace dirserve::staticsite
