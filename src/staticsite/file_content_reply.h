// FileContentReply: a non-directory file with its validators, preconditions,
// content type and byte ranges.
#pragma once

#include "httpconn/parsed_request.h"
#include "httpconn/reply.h"
#include "staticsite/file_hold.h"
#include "staticsite/file_status.h"

namespace dirserve::staticsite {

// Answers from `file`, open for reading, whose status is `status`; the reply keeps the file
// while its body needs it. A very long Range value leaves a pending step that reads it a time
// slice at a time.
void FileContentReply(const httpconn::ParsedRequest& request, httpconn::Reply& reply,
                      const FileStatus& status, FileHold file);

}  // namespace dirserve::staticsite
