// What a coroutine on a loop waits for: its turn again behind the ready work
// (Yield), readiness of a watched descriptor right after EAGAIN (Readable,
// Writable), or a pause (Sleep). Each keeps its link to the loop inside the
// awaiting frame: waiting allocates nothing.
#pragma once

#include <coroutine>

#include "runtime/event_loop.h"
#include "runtime/runnable.h"
#include "runtime/timer.h"
#include "runtime/watch.h"

namespace dirserve::runtime {

// A queued resumption of a suspended coroutine. Dropped unrun, it does nothing: the frame goes
// with the task that owns it.
class Resumption : public Runnable {
 public:
  Resumption() : Runnable(&Go) {}
  std::coroutine_handle<> handle;

 private:
  static void Go(Runnable& self, bool run) {
    if (run) {
      static_cast<Resumption&>(self).handle.resume();
    }
  }
};

// Goes on after every entry queued on this thread's loop now, and after the loop's next look
// at epoll and what that look finds: the way to let the others run.
class Yield {
 public:
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    resumption_.handle = h;
    EventLoop::Here().Post(resumption_);
  }
  void await_resume() const noexcept {}

 private:
  Resumption resumption_;
};

// Goes on once `watch` is ready for `kDirection` (or at its end, or failed); right after the
// call it waits for returned EAGAIN.
enum class Direction { kRead, kWrite };
template <Direction kDirection>
class Readiness {
 public:
  explicit Readiness(Watch& watch) : watch_(watch) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    resumption_.handle = h;
    if constexpr (kDirection == Direction::kRead) {
      watch_.WaitReadable(resumption_);
    } else {
      watch_.WaitWritable(resumption_);
    }
  }
  void await_resume() const noexcept {}

 private:
  Watch& watch_;
  Resumption resumption_;
};
using Readable = Readiness<Direction::kRead>;
using Writable = Readiness<Direction::kWrite>;

// Goes on once `pause` has passed.
class Sleep {
 public:
  explicit Sleep(Timer::Clock::duration pause) : pause_(pause) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    alarm_.resumption.handle = h;
    alarm_.Start(EventLoop::Here(), pause_);
  }
  void await_resume() const noexcept {}

 private:
  struct Alarm : Timer {
    Alarm() : Timer(&Fire) {}
    static void Fire(Timer& self) { EventLoop::Here().Post(static_cast<Alarm&>(self).resumption); }
    Resumption resumption;
  };
  Timer::Clock::duration pause_;
  Alarm alarm_;
};

}  // namespace dirserve::runtime
