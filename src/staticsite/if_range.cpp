// The If-Range check.
#include "staticsite/if_range.h"

#include "httpconn/http_date.h"
#include "staticsite/entity_tag_list.h"

namespace dirserve::staticsite {

ConditionOutcome IfRangeCheck(std::string_view method, const httpconn::RequestFields& header,
                              ModTime mtime) {
  if (method != "GET" && method != "HEAD") {
    return ConditionOutcome::kNotApplicable;
  }
  const std::string_view value = header.Get("If-Range");
  if (value.empty()) {
    return ConditionOutcome::kNotApplicable;
  }
  // Anything after a leading entity tag is ignored; the tag is compared
  // strongly with the file's, and files carry none.
  if (EntityTagLength(TrimListSpace(value)) != 0) {
    return ConditionOutcome::kFailed;
  }
  if (mtime.IsZeroInstant()) {
    return ConditionOutcome::kFailed;
  }
  const auto date = httpconn::ParseHttpDate(value);
  // ModTime::sec already counts whole seconds rounded down.
  if (!date || *date != mtime.sec) {
    return ConditionOutcome::kFailed;
  }
  return ConditionOutcome::kSatisfied;
}

}  // namespace dirserve::staticsite
