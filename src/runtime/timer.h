// Timer: a deadline on one thread's loop and what to do when it passes. The
// loop keeps its timers in deadline order; the few the server needs (the
// bounds of closing connections) are all set the same time ahead, so a new
// one goes at the end. Cancelled by its destructor.
#pragma once

#include <chrono>

namespace dirserve::runtime {

class EventLoop;

class Timer {
 public:
  using Clock = std::chrono::steady_clock;
  // Called by the loop, on its thread, once the deadline has passed (the timer is no longer
  // pending then).
  using FireFn = void (*)(Timer& self);
  explicit Timer(FireFn fire) : fire_(fire) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  // Sets the timer to fire `after` from now on `loop`, replacing any deadline it had.
  void Start(EventLoop& loop, Clock::duration after);
  void Cancel();
  bool Pending() const { return loop_ != nullptr; }

 private:
  friend class EventLoop;
  FireFn fire_;
  EventLoop* loop_ = nullptr;
  Clock::time_point deadline_{};
  Timer* prev_ = nullptr;
  Timer* next_ = nullptr;
};

}  // namespace dirserve::runtime
