// The accept loop: takes connections off the listening socket on the calling
// thread, retries temporary failures with a growing delay and ends on any
// other failure.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace dirserve::listener {

// The retry delay after one more temporary failure: 5 ms at first, then
// doubled, capped at 1 s.
std::chrono::milliseconds NextRetryDelay(std::chrono::milliseconds current);

// "5ms" ... "640ms", "1s".
std::string RetryDelayText(std::chrono::milliseconds delay);

// Gets each accepted (non-blocking, close-on-exec) socket.
using AcceptedSocket = std::function<void(int fd)>;

// Returns the error that ended the loop, e.g.
// "accept tcp [::]:8000: accept4: too many open files in system". The
// listening socket stays open; the caller closes it.
std::string RunAcceptLoop(int listen_fd, const AcceptedSocket& on_accepted);

}  // namespace dirserve::listener
