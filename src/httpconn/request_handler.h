// RequestHandler: what the connection asks for the reply to every request it
// reads.
#pragma once

#include "httpconn/parsed_request.h"
#include "httpconn/reply.h"

namespace dirserve::httpconn {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Fills in `reply` (empty when called) for `request`. Runs on the connection's thread, and
  // returns without waiting: the connection sends the reply and pulls its body.
  virtual void Serve(ParsedRequest& request, Reply& reply) = 0;
};

}  // namespace dirserve::httpconn
