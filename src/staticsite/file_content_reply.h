// FileContentReply: a non-directory file with its validators, preconditions,
// content type and byte ranges.
#pragma once

#include <asio/awaitable.hpp>

#include "httpconn/parsed_request.h"
#include "httpconn/response.h"
#include "staticsite/file_status.h"

namespace dirserve::staticsite {

// `fd` is open for reading and owned by the caller, which closes it after.
asio::awaitable<void> FileContentReply(httpconn::ParsedRequest& request,
                                       httpconn::Response& response, const FileStatus& status,
                                       int fd);

}  // namespace dirserve::staticsite
