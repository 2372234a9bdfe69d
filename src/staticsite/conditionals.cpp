// Placeholder until conditional requests land.
#include "staticsite/conditionals.h"

namespace dirserve::staticsite {

ModifiedOutcome IfModifiedSinceTest(const httpconn::ParsedRequest& /*request*/, ModTime /*m*/) {
  return ModifiedOutcome::kNotApplicable;
}

void NotModifiedReply(httpconn::Response& response) {
  response.Header().Del("Content-Type");
  response.Header().Del("Content-Length");
  response.SetStatus(304);
}

PreconditionResult EvaluatePreconditions(const httpconn::ParsedRequest& request,
                                         httpconn::Response& /*response*/, ModTime /*m*/) {
  return {false, std::string(request.header.Get("Range"))};
}

}  // namespace dirserve::staticsite
