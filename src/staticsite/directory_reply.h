// DirectoryReply: a directory requested with a trailing slash, answered by its
// index page, a 304, or its listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "httpconn/parsed_request.h"
#include "httpconn/reply.h"
#include "staticsite/document_root.h"
#include "staticsite/file_status.h"
#include "staticsite/unique_fd.h"

namespace dirserve::staticsite {

inline constexpr std::string_view kErrorReadingDirectoryText = "Error reading directory";

// The requested directory as this request opened it.
struct OpenDirectory {
  UniqueFd fd;
  std::string fs_path;
  FileStatus status;
  std::uint64_t open_stamp;  // taken before the open began (runtime/worker_turn.h)
};

// Reading, sorting and rendering a directory take long when it is very large: the work is a
// pending step of the reply, done a time slice at a time.
void DirectoryReply(const httpconn::ParsedRequest& request, httpconn::Reply& reply,
                    const DocumentRoot& root, std::string_view handler_name, OpenDirectory dir);

}  // namespace dirserve::staticsite
