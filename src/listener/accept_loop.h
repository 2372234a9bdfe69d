// The accept loop: how an accept failure is taken (skip, retry with a growing
// delay, or stop), and the part of the loop that runs on the thread owning the
// listening socket. The workers accept by themselves; when one of them meets a
// failure they pause and this thread takes over: it runs the back-off, accepts
// until a connection is taken again and then lets the workers go on.
#pragma once

#include <chrono>
#include <string>

namespace dirserve::listener {

class AcceptCoordinator;
class Workers;

// The retry delay after one more temporary failure: 5 ms at first, then
// doubled, capped at 1 s.
std::chrono::milliseconds NextRetryDelay(std::chrono::milliseconds current);

// "5ms" ... "640ms", "1s".
std::string RetryDelayText(std::chrono::milliseconds delay);

enum class AcceptFailure {
  kNothingPending,  // the non-blocking accept found no connection waiting
  kAborted,         // the pending connection went away before it was taken
  kTemporary,       // retried after the retry delay
  kFatal,           // ends serving
};

AcceptFailure ClassifyAcceptError(int error_number);

// "accept tcp <bound address of listen_fd>: accept4: " without the cause.
std::string AcceptErrorPrefix(int listen_fd);

// Runs until accepting fails for good and returns that error, e.g.
// "accept tcp [::]:8000: accept4: too many open files in system". Handles the
// failures the workers report through `coordinator`; a connection it accepts
// itself goes to `workers`. The listening socket stays open; the caller closes
// it once the workers have stopped.
std::string RunAcceptLoop(int listen_fd, AcceptCoordinator& coordinator, Workers& workers);

}  // namespace dirserve::listener
