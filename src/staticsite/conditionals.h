// Conditional requests: the If-Modified-Since test, the not-modified reply and
// the precondition evaluation of file replies.
#pragma once

#include <string_view>

#include "httpconn/parsed_request.h"
#include "httpconn/request_fields.h"
#include "httpconn/response.h"
#include "staticsite/file_status.h"

namespace dirserve::staticsite {

enum class ConditionOutcome { kNotApplicable, kSatisfied, kFailed };
enum class ModifiedOutcome { kNotApplicable, kModified, kNotModified };

ModifiedOutcome IfModifiedSinceTest(const httpconn::ParsedRequest& request, ModTime mtime);
ModifiedOutcome IfModifiedSinceTest(std::string_view method, const httpconn::RequestFields& header,
                                    ModTime mtime);

// Removes Content-Type and Content-Length, keeps the rest, sets status 304.
void NotModifiedReply(httpconn::Response& response);

// What the conditional headers of a file request decide, before any reply is
// touched.
enum class PreconditionVerdict {
  kProceed,             // serve the file, with `range_value`
  kNotModified,         // the not-modified reply
  kPreconditionFailed,  // 412, no body
};
struct PreconditionDecision {
  PreconditionVerdict verdict = PreconditionVerdict::kProceed;
  std::string_view range_value;  // a view into the request's header; may be empty
};
PreconditionDecision DecidePreconditions(std::string_view method,
                                         const httpconn::RequestFields& header, ModTime mtime);

struct PreconditionResult {
  bool done = false;             // a 304 or 412 reply has been produced
  std::string_view range_value;  // the Range value to use (may be empty); lives in the request
};
PreconditionResult EvaluatePreconditions(const httpconn::ParsedRequest& request,
                                         httpconn::Response& response, ModTime mtime);

}  // namespace dirserve::staticsite
