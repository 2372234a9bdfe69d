// Conditional requests: the If-Modified-Since test, the not-modified reply and
// the precondition evaluation of file replies.
#pragma once

#include <string>

#include "httpconn/parsed_request.h"
#include "httpconn/response.h"
#include "staticsite/file_status.h"

namespace dirserve::staticsite {

enum class ConditionOutcome { kNotApplicable, kSatisfied, kFailed };
enum class ModifiedOutcome { kNotApplicable, kModified, kNotModified };

ModifiedOutcome IfModifiedSinceTest(const httpconn::ParsedRequest& request, ModTime mtime);

// Removes Content-Type and Content-Length, keeps the rest, sets status 304.
void NotModifiedReply(httpconn::Response& response);

struct PreconditionResult {
  bool done = false;        // a 304 or 412 reply has been produced
  std::string range_value;  // the Range value to use (may be empty)
};
PreconditionResult EvaluatePreconditions(const httpconn::ParsedRequest& request,
                                         httpconn::Response& response, ModTime mtime);

}  // namespace dirserve::staticsite
