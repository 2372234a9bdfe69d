// The accept policy and the owning thread's part of the accept loop. accept4
// is called directly so that the error number that decides between skip,
// retry and stop is exact.
#include "listener/accept_loop.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <thread>

#include "listener/accept_coordinator.h"
#include "listener/address_text.h"
#include "listener/listen_address.h"
#include "listener/system_error_text.h"
#include "listener/workers.h"
#include "runtime/server_log.h"

namespace dirserve::listener {
namespace {

constexpr std::chrono::milliseconds kFirstRetryDelay{5};
constexpr std::chrono::milliseconds kMaxRetryDelay{1000};

// The back-off state of the one listener, kept on the owning thread.
class BackOff {
 public:
  explicit BackOff(int listen_fd) : prefix_(AcceptErrorPrefix(listen_fd)) {}

  // One failed accept: a temporary one is logged and slept on; a fatal one
  // gives the error that ends the loop.
  std::optional<std::string> Failed(int error_number) {
    std::string error = prefix_ + SystemErrorText(error_number);
    if (ClassifyAcceptError(error_number) == AcceptFailure::kFatal) {
      return error;
    }
    delay_ = NextRetryDelay(delay_);
    runtime::ServerLogWrite("http: Accept error: " + error + "; retrying in " +
                            RetryDelayText(delay_));
    std::this_thread::sleep_for(delay_);
    return std::nullopt;
  }

  void Succeeded() { delay_ = std::chrono::milliseconds{0}; }

 private:
  const std::string prefix_;
  std::chrono::milliseconds delay_{0};
};

// Waits until the listening socket (when `listen_fd` >= 0) or the wake-up
// descriptor is readable.
void WaitReadable(int listen_fd, int wake_fd) {
  pollfd fds[2] = {{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
  const nfds_t count = listen_fd >= 0 ? 2 : 1;
  while (::poll(fds, count, -1) < 0) {
    // Only EINTR can happen with valid descriptors and no timeout.
  }
}

}  // namespace

std::chrono::milliseconds NextRetryDelay(std::chrono::milliseconds current) {
  if (current.count() <= 0) {
    return kFirstRetryDelay;
  }
  return current * 2 > kMaxRetryDelay ? kMaxRetryDelay : current * 2;
}

std::string RetryDelayText(std::chrono::milliseconds delay) {
  if (delay >= kMaxRetryDelay) {
    return "1s";
  }
  return std::to_string(delay.count()) + "ms";
}

AcceptFailure ClassifyAcceptError(int error_number) {
  switch (error_number) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return AcceptFailure::kNothingPending;
    // The pending connection failed before it could be taken; the listener is
    // fine. Linux also reports pending network errors of the new connection
    // this way.
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return AcceptFailure::kAborted;
    case EINTR:
    case EMFILE:
    case ETIMEDOUT:
      return AcceptFailure::kTemporary;
    default:
      return AcceptFailure::kFatal;
  }
}

std::string AcceptErrorPrefix(int listen_fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  std::string address;
  if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    address = AddressText(reinterpret_cast<const sockaddr*>(&bound));
  }
  return "accept tcp " + address + ": accept4: ";
}

std::string RunAcceptLoop(int listen_fd, AcceptCoordinator& coordinator, Workers& workers) {
  BackOff back_off(listen_fd);
  // Failures the workers reported that are not yet written and slept on. Each one, like each
  // failure of this thread's own, is followed by its sleep and then by an accept here, as a
  // single accept loop retries after every sleep; once a connection is taken the failures
  // still waiting are over. So workers that failed at about the same moment do not add up
  // their delays, and accepting goes on within one delay of descriptors being free again.
  std::deque<int> reported;
  const auto take_reports = [&] {
    for (const int error_number : coordinator.TakeReports()) {
      reported.push_back(error_number);
    }
  };
  for (;;) {
    // The workers accept; this thread waits for one of them to report.
    WaitReadable(-1, coordinator.WakeFd());
    // Paused: accept here until a connection is taken with no failure left to take, then hand
    // accepting back to the workers. accept4 comes before any wait because it takes a
    // descriptor number first: while none is free it fails at once, pending connection or
    // not, and the back-off goes on as long as that lasts. A report pauses until a resume that
    // no report has overtaken.
    for (;;) {
      take_reports();
      if (!reported.empty()) {
        const int error_number = reported.front();
        reported.pop_front();
        if (std::optional<std::string> error = back_off.Failed(error_number)) {
          return *error;
        }
      } else if (!coordinator.Paused()) {
        break;
      }
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      const int error_number = errno;
      if (fd >= 0) {
        back_off.Succeeded();
        workers.HandOff(fd);
        // Every worker reported before it saw the pause, so what waits is from before this
        // accept: the temporary failures are over; a hard one still ends the loop.
        take_reports();
        const auto hard = std::find_if(reported.begin(), reported.end(), [](int waiting) {
          return ClassifyAcceptError(waiting) == AcceptFailure::kFatal;
        });
        if (hard != reported.end()) {
          if (std::optional<std::string> error = back_off.Failed(*hard)) {
            return *error;  // a fatal failure is not slept on
          }
        }
        reported.clear();
        if (coordinator.Resume()) {
          workers.ResumeAccepting();
          break;
        }
        continue;
      }
      switch (ClassifyAcceptError(error_number)) {
        case AcceptFailure::kNothingPending:
          if (reported.empty()) {
            WaitReadable(listen_fd, coordinator.WakeFd());
          }
          break;
        case AcceptFailure::kAborted:
          break;
        case AcceptFailure::kTemporary:
        case AcceptFailure::kFatal:
          if (std::optional<std::string> error = back_off.Failed(error_number)) {
            return *error;
          }
          break;
      }
    }
  }
}

}  // namespace dirserve::listener
