// Conditional requests: If-Match, If-Unmodified-Since, If-None-Match,
// If-Modified-Since and, for the Range value, If-Range, in that order.
#include "staticsite/conditionals.h"

#include "httpconn/http_date.h"
#include "staticsite/entity_tag_list.h"
#include "staticsite/if_range.h"

namespace dirserve::staticsite {
namespace {

// Decides from a request's conditional headers and the file's modification time whether to serve
// the file, answer 304 or answer 412. DecidePreconditions runs the checks in a fixed order and
// touches no reply; EvaluatePreconditions turns its verdict into a status on the response. Each
// check reports "not applicable" when its header is missing or unusable, and that outcome lets the
// next header in line count. The file has no entity tag here, so tag lists are never compared with
// one.
bool IsGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

// The written date drops the fraction, so "not after the date" means "before
// the date plus one second": whole seconds decide.
bool NotAfter(ModTime mtime, std::int64_t date) { return mtime.sec <= date; }

ConditionOutcome IfMatchCheck(const httpconn::RequestFields& header) {
  const std::string_view value = header.Get("If-Match");
  if (value.empty()) {
    return ConditionOutcome::kNotApplicable;
  }
  // A list of specific tags fails here whatever the tags are, and the request then ends in 412.
  return ScanEntityTagList(value) == TagListEnd::kStar ? ConditionOutcome::kSatisfied
                                                       : ConditionOutcome::kFailed;
}

ConditionOutcome IfUnmodifiedSinceCheck(const httpconn::RequestFields& header, ModTime mtime) {
  const std::string_view value = header.Get("If-Unmodified-Since");
  if (value.empty() || mtime.IsUnset()) {
    return ConditionOutcome::kNotApplicable;
  }
  const auto date = httpconn::ParseHttpDate(value);
  // A date that cannot be parsed counts as an absent header, not as a failed condition.
  if (!date) {
    return ConditionOutcome::kNotApplicable;
  }
  // With a date of second 100, a file changed at 100.9 still passes and one changed at 101 fails.
  return NotAfter(mtime, *date) ? ConditionOutcome::kSatisfied : ConditionOutcome::kFailed;
}

// Failed means "a listed tag matches": only "*" can.
ConditionOutcome IfNoneMatchCheck(const httpconn::RequestFields& header) {
  const std::string_view value = header.Get("If-None-Match");
  if (value.empty()) {
    return ConditionOutcome::kNotApplicable;
  }
  // The reverse of If-Match: here the star is what fails, and a list of specific tags is
  // satisfied.
  return ScanEntityTagList(value) == TagListEnd::kStar ? ConditionOutcome::kFailed
                                                       : ConditionOutcome::kSatisfied;
}

}  // namespace

ModifiedOutcome IfModifiedSinceTest(std::string_view method, const httpconn::RequestFields& header,
                                    ModTime mtime) {
  if (!IsGetOrHead(method)) {
    return ModifiedOutcome::kNotApplicable;
  }
  const std::string_view value = header.Get("If-Modified-Since");
  if (value.empty() || mtime.IsUnset()) {
    return ModifiedOutcome::kNotApplicable;
  }
  const auto date = httpconn::ParseHttpDate(value);
  if (!date) {
    return ModifiedOutcome::kNotApplicable;
  }
  // Equal seconds count as not modified, so a client that sends back the file's own time gets 304.
  return NotAfter(mtime, *date) ? ModifiedOutcome::kNotModified : ModifiedOutcome::kModified;
}

ModifiedOutcome IfModifiedSinceTest(const httpconn::ParsedRequest& request, ModTime mtime) {
  return IfModifiedSinceTest(request.method, request.header, mtime);
}

void NotModifiedReply(httpconn::Response& response) {
  response.Header().Del("Content-Type");
  response.Header().Del("Content-Length");
  response.SetStatus(304);
}

PreconditionDecision DecidePreconditions(std::string_view method,
                                         const httpconn::RequestFields& header, ModTime mtime) {
  ConditionOutcome first = IfMatchCheck(header);
  // If-Unmodified-Since is read only when If-Match is absent; a satisfied If-Match leaves the date
  // unread.
  if (first == ConditionOutcome::kNotApplicable) {
    first = IfUnmodifiedSinceCheck(header, mtime);
  }
  if (first == ConditionOutcome::kFailed) {
    return {PreconditionVerdict::kPreconditionFailed, {}};
  }

  // A list of specific tags comes back satisfied, not "not applicable", so a request that also
  // carries a current If-Modified-Since date still proceeds to the file.
  const ConditionOutcome none_match = IfNoneMatchCheck(header);
  if (none_match == ConditionOutcome::kFailed) {
    // For methods other than GET and HEAD a failed If-None-Match means 412 instead of 304.
    return {IsGetOrHead(method) ? PreconditionVerdict::kNotModified
                                : PreconditionVerdict::kPreconditionFailed,
            {}};
  }
  // If-Modified-Since counts only when If-None-Match is absent.
  if (none_match == ConditionOutcome::kNotApplicable &&
      IfModifiedSinceTest(method, header, mtime) == ModifiedOutcome::kNotModified) {
    return {PreconditionVerdict::kNotModified, {}};
  }

  std::string_view range = header.Get("Range");
  // If-Range matters only when there is a Range to guard. Its failure is no error: the range is
  // dropped and the verdict stays "proceed", with an empty range value.
  if (!range.empty() && IfRangeCheck(method, header, mtime) == ConditionOutcome::kFailed) {
    range = {};
  }
  return {PreconditionVerdict::kProceed, range};
}

PreconditionResult EvaluatePreconditions(const httpconn::ParsedRequest& request,
                                         httpconn::Response& response, ModTime mtime) {
  const PreconditionDecision d = DecidePreconditions(request.method, request.header, mtime);
  switch (d.verdict) {
    case PreconditionVerdict::kProceed:
      return {false, d.range_value};
    case PreconditionVerdict::kNotModified:
      NotModifiedReply(response);
      return {true, {}};
    case PreconditionVerdict::kPreconditionFailed:
      response.SetStatus(412);
      return {true, {}};
  }
  // Reached only if the verdict holds none of the listed values; the request is then reported as
  // done with no status set here.
  return {true, {}};
}

}  // namespace dirserve::staticsite
