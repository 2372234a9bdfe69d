// The accept loop and its retry policy. accept4 is called directly so that the
// error number that decides between skip, retry and stop is exact.
#include "listener/accept_loop.h"

#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "listener/listen_address.h"
#include "listener/server_log.h"
#include "listener/system_error_text.h"

namespace dirserve::listener {
namespace {

constexpr std::chrono::milliseconds kFirstRetryDelay{5};
constexpr std::chrono::milliseconds kMaxRetryDelay{1000};

// The pending connection failed before it could be taken; the listener is fine.
// Linux also reports pending network errors of the new connection this way.
bool IsAbortedConnection(int error_number) {
  switch (error_number) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

bool IsTemporary(int error_number) {
  return error_number == EINTR || error_number == EMFILE || error_number == EAGAIN ||
         error_number == ETIMEDOUT;
}

std::string BoundAddressText(int listen_fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return "";
  }
  return AddressText(reinterpret_cast<const sockaddr*>(&bound));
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

std::string RunAcceptLoop(int listen_fd, const AcceptedSocket& on_accepted) {
  const std::string prefix = "accept tcp " + BoundAddressText(listen_fd) + ": accept4: ";
  std::chrono::milliseconds delay{0};
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      delay = std::chrono::milliseconds{0};
      on_accepted(fd);
      continue;
    }
    const int error_number = errno;
    if (IsAbortedConnection(error_number)) {
      continue;
    }
    std::string error = prefix + SystemErrorText(error_number);
    if (!IsTemporary(error_number)) {
      return error;
    }
    delay = NextRetryDelay(delay);
    ServerLogWrite("http: Accept error: " + error + "; retrying in " + RetryDelayText(delay));
    std::this_thread::sleep_for(delay);
  }
}

}  // namespace dirserve::listener
