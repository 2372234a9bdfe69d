// TimeSlice: bounded work per connection before the others on its worker get
// theirs. A connection that could go on without ever waiting (a peer that
// reads as fast as it is written to, pipelined requests, a reply that takes
// long to produce) would keep its worker from every other connection on it.
// Once it has run for a slice it goes behind every entry that is ready by
// then, and goes on when they have run. The slice is not the loop's turn
// (worker_turn.h): a turn is one round of the loop, a slice a connection's
// share of the worker's time.
#pragma once

#include <chrono>

#include "runtime/awaitables.h"
#include "runtime/task.h"

namespace dirserve::runtime {

// Short against what a bystander would notice, long against the cost of giving the worker
// away (two entries through the ready queue and a look at epoll, a few microseconds).
inline constexpr std::chrono::microseconds kSliceLength{500};

class TimeSlice {
 public:
  // The connection has had its worker for a full slice.
  bool Spent() const { return Clock::now() - start_ >= kSliceLength; }
  // The connection waited, so the worker ran the others meanwhile: a new slice begins.
  void Restart() { start_ = Clock::now(); }
  // Lets every entry ready now on this thread's loop run first, and every connection that has
  // become ready meanwhile; then a new slice begins. The first yield goes behind the loop's
  // next look at epoll, whose findings are queued after it; the second goes behind those.
  Task<void> GiveWay() {
    co_await Yield();
    co_await Yield();
    Restart();
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_ = Clock::now();
};

}  // namespace dirserve::runtime
