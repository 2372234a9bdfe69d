// Listen and serve: resolve the listen address, bind, run the accept loop and
// hand every accepted socket to a worker. Knows nothing of HTTP.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "runtime/event_loop.h"

namespace dirserve::listener {

// Called on the worker thread whose loop is `loop`, with a connected non-blocking socket `fd`
// that the callback now owns. The descriptor is not registered with the loop: a connection that
// never waits need not be.
using ConnectionCallback = std::function<void(runtime::EventLoop& loop, int fd)>;

// The listen backlog: the first number in `path`, capped at 65535; 128 when
// unreadable, not a number or 0. Read once, before the options are parsed.
int ReadListenBacklog(const char* path = "/proc/sys/net/core/somaxconn");

// Does not return while serving; returns the error text that ended it, e.g.
// "listen tcp :8000: bind: address already in use".
std::string ListenAndServe(std::string_view address, int backlog,
                           const ConnectionCallback& on_connection);

}  // namespace dirserve::listener
