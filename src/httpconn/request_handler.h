// RequestHandler: what the connection task calls for every request it reads.
#pragma once

#include "runtime/task.h"

#include "httpconn/parsed_request.h"
#include "httpconn/response.h"

namespace dirserve::httpconn {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Produces exactly one reply into `response`. Runs on the connection's thread.
  virtual runtime::Task<void> Serve(ParsedRequest& request, Response& response) = 0;
};

}  // namespace dirserve::httpconn
