// FileContentReply: a non-directory file with its validators, preconditions,
// content type and byte ranges.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/task.h"

#include "httpconn/parsed_request.h"
#include "httpconn/response.h"
#include "staticsite/file_status.h"

namespace dirserve::staticsite {

// `fd` is open for reading and owned by the caller, which closes it after. `whole_file`, when
// given, is all of the file's bytes, read when it was opened: the reply takes its bytes from
// there and neither reads nor moves `fd`.
runtime::Task<void> FileContentReply(httpconn::ParsedRequest& request, httpconn::Response& response,
                                     const FileStatus& status, int fd,
                                     std::optional<std::string_view> whole_file = std::nullopt);

}  // namespace dirserve::staticsite
