// The lingering close: half-close, drain for a bounded time, close. Plain
// callbacks rather than a coroutine, so a draining connection holds no frame
// and no buffer while it waits.
#include "httpconn/lingering_close.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include <asio/steady_timer.hpp>

namespace dirserve::httpconn {
namespace {

struct Lingering {
  explicit Lingering(asio::ip::tcp::socket s)
      : socket(std::move(s)), deadline(socket.get_executor(), kLingerTime) {}
  asio::ip::tcp::socket socket;
  asio::steady_timer deadline;
};

void Finish(Lingering& l) {
  std::error_code ignored;
  l.socket.close(ignored);  // the pending wait ends with "aborted" and lets go of its share
  l.deadline.cancel();
}

// Reads what is there; true while the peer may still send.
bool Discard(Lingering& l) {
  // Shared by every draining connection of this thread: the bytes are thrown away.
  thread_local char sink[16384];
  for (;;) {
    const ssize_t n = ::recv(l.socket.native_handle(), sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) {
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void Drain(const std::shared_ptr<Lingering>& l) {
  if (!l->socket.is_open()) {
    return;  // the deadline closed it
  }
  if (!Discard(*l)) {
    Finish(*l);
    return;
  }
  l->socket.async_wait(asio::socket_base::wait_read, [l](std::error_code ec) {
    if (ec) {
      Finish(*l);
      return;
    }
    Drain(l);
  });
}

}  // namespace

void LingerAndClose(asio::ip::tcp::socket socket) {
  ::shutdown(socket.native_handle(), SHUT_WR);
  auto l = std::make_shared<Lingering>(std::move(socket));
  l->deadline.async_wait([l](std::error_code ec) {
    if (!ec) {
      Finish(*l);
    }
  });
  Drain(l);
}

}  // namespace dirserve::httpconn
