// TurnClock: bounded work per turn. A connection that could go on without
// ever waiting (a peer that reads as fast as it is written to, pipelined
// requests, a reply that takes long to produce) would keep its worker from
// every other connection on it. It gives the worker back once it has run for
// a turn, going behind every handler that is ready by then, and goes on when
// they have run.
#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

#include "listener/posted_resume.h"

namespace dirserve::httpconn {

// Short against what a bystander would notice, long against the cost of giving the worker
// away (two posts and a look at the reactor, a few microseconds).
inline constexpr std::chrono::microseconds kTurnLength{500};

class TurnClock {
 public:
  // The connection has had its worker for a full turn.
  bool Spent() const { return Clock::now() - start_ >= kTurnLength; }
  // The connection waited, so the worker ran the others meanwhile: a new turn begins.
  void Restart() { start_ = Clock::now(); }
  // Lets every handler ready now on the coroutine's executor (the connection's thread) run
  // first, and every connection that has become ready meanwhile; then a new turn begins. The
  // first post goes behind the reactor's turn, whose findings are queued after it; the second
  // goes behind those.
  asio::awaitable<void> GiveWay() {
    co_await listener::PostedResume();
    co_await listener::PostedResume();
    Restart();
  }
  // Lets every handler ready now run first, and the reactor look once: the give-way between
  // batches of a connection whose turn is not spent, one post instead of two.
  asio::awaitable<void> LetReadyOnesRun() {
    co_await listener::PostedResume();
    Restart();
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_ = Clock::now();
};

}  // namespace dirserve::httpconn
