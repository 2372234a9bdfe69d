// Preconditions of file and directory replies: reading entity tags and
// entity-tag lists, the If-Match, If-Unmodified-Since, If-None-Match,
// If-Modified-Since and If-Range checks, their order of evaluation, and the
// not-modified reply.
#pragma once

#include <cstddef>
#include <string_view>

#include "httpconn/parsed_request.h"
#include "httpconn/reply.h"
#include "httpconn/request_fields.h"
#include "staticsite/file_status.h"

namespace dirserve::staticsite {

// Length of the entity tag (optional "W/", then a quoted run of 0x21,
// 0x23-0x7E, 0x80-0xFF) at the start of `text`, or 0 when none stands there.
// This server sends no entity tag of its own, so a tag read here never
// matches; what matters is where a list scan stops.
std::size_t EntityTagLength(std::string_view text);

// Removes leading and trailing spaces, tabs, CRs and LFs.
std::string_view TrimListSpace(std::string_view text);

// How a scan of an If-Match / If-None-Match value ended.
enum class TagListEnd {
  kStar,       // a "*" stood at the start of an element
  kExhausted,  // the list ended (tags read, none matching)
  kMalformed,  // an element was not an entity tag
};
TagListEnd ScanEntityTagList(std::string_view value);

enum class ConditionOutcome { kNotApplicable, kSatisfied, kFailed };
enum class ModifiedOutcome { kNotApplicable, kModified, kNotModified };

ModifiedOutcome IfModifiedSinceTest(const httpconn::ParsedRequest& request, ModTime mtime);
ModifiedOutcome IfModifiedSinceTest(std::string_view method, const httpconn::RequestFields& header,
                                    ModTime mtime);

// Whether a Range value still applies to the file. Not applicable for methods
// other than GET and HEAD and without the header; satisfied only by a date
// equal to the modification time in whole seconds (an entity tag never
// matches: this server sends none).
ConditionOutcome IfRangeCheck(std::string_view method, const httpconn::RequestFields& header,
                              ModTime mtime);

// Removes Content-Type and Content-Length, keeps the rest, sets status 304.
void NotModifiedReply(httpconn::Reply& reply);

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
                                         httpconn::Reply& reply, ModTime mtime);

}  // namespace dirserve::staticsite
