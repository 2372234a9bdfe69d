// The lingering close: half-close, drain for a bounded time, close. Plain
// callbacks rather than a coroutine, so a draining connection holds no frame
// and no buffer while it waits.
#include "httpconn/lingering_close.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/event_loop.h"
#include "runtime/runnable.h"
#include "runtime/timer.h"
#include "runtime/watch.h"

namespace dirserve::httpconn {
namespace {

class Lingering : runtime::Runnable, runtime::Resident, runtime::Timer {
 public:
  explicit Lingering(int fd)
      : Runnable(&Readable), Resident(&Abandoned), Timer(&Expired), fd_(fd) {}
  Lingering(const Lingering&) = delete;
  Lingering& operator=(const Lingering&) = delete;
  ~Lingering() {
    ::close(fd_);
    loop_.Release(*this);
  }

  void Begin() {
    loop_.Adopt(*this);
    if (!watch_.Register(loop_, fd_)) {
      delete this;
      return;
    }
    Start(loop_, kLingerTime);
    Drain();
  }

 private:
  // Reads what is there; true while the peer may still send.
  bool Discard() {
    // Shared by every draining connection of this thread: the bytes are thrown away.
    thread_local char sink[16384];
    for (;;) {
      const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0) {
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  void Drain() {
    if (!Discard()) {
      delete this;
      return;
    }
    watch_.WaitReadable(*this);
  }

  static void Readable(Runnable& self, bool run) {
    auto& l = static_cast<Lingering&>(self);
    if (l.expired_) {
      delete &l;  // the deadline passed while this was queued
      return;
    }
    if (run) {
      l.Drain();
    }  // unrun: the loop frees it as a resident
  }

  static void Expired(Timer& self) {
    auto& l = static_cast<Lingering&>(self);
    if (l.watch_.Waiting(l)) {
      delete &l;
      return;
    }
    // Its readiness is queued: it goes when that entry runs.
    l.expired_ = true;
  }

  static void Abandoned(Resident& self) { delete &static_cast<Lingering&>(self); }

  runtime::EventLoop& loop_ = runtime::EventLoop::Here();
  runtime::Watch watch_;
  int fd_;
  bool expired_ = false;
};

}  // namespace

void LingerAndClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  (new Lingering(fd))->Begin();
}

}  // namespace dirserve::httpconn
