// SendReply: a handler's reply through the response writer. Runs a pending
// step a time slice at a time, reads the request body first where the reply
// asks for that, sets the status and writes the body's pieces as they are
// pulled.
#pragma once

#include "httpconn/connection_io.h"
#include "httpconn/reply.h"
#include "httpconn/response.h"
#include "runtime/task.h"

namespace dirserve::httpconn {

// `response` writes with `reply.header` as its fields. Complete() is the caller's.
runtime::Task<void> SendReply(Reply& reply, Response& response, ConnectionIo& io);

}  // namespace dirserve::httpconn
