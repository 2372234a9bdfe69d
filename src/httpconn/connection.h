// The connection: reads requests one after another, asks the handler for each
// reply, sends it, completes the response and decides about reuse.
#pragma once

#include "httpconn/request_handler.h"
#include "runtime/event_loop.h"

namespace dirserve::httpconn {

// Serves the connected socket `fd`, owned from now on, on `loop` (the calling thread's): the
// connection starts in the loop's next run of ready work. `non_blocking` false: a socket in
// blocking mode, switched only where a call needs it.
void ServeConnection(runtime::EventLoop& loop, int fd, RequestHandler& handler,
                     bool non_blocking = true);

}  // namespace dirserve::httpconn
