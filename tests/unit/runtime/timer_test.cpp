// Timers: passed deadlines fire in deadline order whatever the order they were
// set in; a cancelled, destroyed or replaced deadline never fires; the loop's
// wait ends for the next timer; Sleep resumes its coroutine after its pause.
#include "runtime/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "loop_probes.h"
#include "runtime/awaitables.h"
#include "runtime/event_loop.h"
#include "runtime/spawn.h"

namespace dirserve::runtime {
namespace {

using namespace std::chrono_literals;
using probes::Log;
using probes::RunBounded;

struct LoggingTimer : Timer {
  LoggingTimer(Log& log, std::string name) : Timer(&Fire), log(log), name(std::move(name)) {}
  static void Fire(Timer& self) {
    auto& t = static_cast<LoggingTimer&>(self);
    t.log.push_back(t.Pending() ? t.name + " (still pending)" : t.name);
  }
  Log& log;
  std::string name;
};

// Deadlines seconds in the past: all have passed by the look, whatever the machine's pace, and
// their order is fixed.
TEST(Timer, PassedDeadlinesFireOnceInDeadlineOrder) {
  EventLoop loop;
  EventLoop::Driving driving(loop);
  Log log;
  LoggingTimer late(log, "late");
  LoggingTimer earliest(log, "earliest");
  LoggingTimer middle(log, "middle");
  LoggingTimer replaced(log, "replaced");
  LoggingTimer cancelled(log, "cancelled");
  LoggingTimer future(log, "future");
  late.Start(loop, -1s);
  earliest.Start(loop, -4s);
  middle.Start(loop, -2s);
  cancelled.Start(loop, -5s);
  cancelled.Cancel();
  {
    LoggingTimer destroyed(log, "destroyed");
    destroyed.Start(loop, -6s);
  }
  replaced.Start(loop, -7s);
  replaced.Start(loop, -3s);  // the new deadline replaces the first
  future.Start(loop, 1h);
  EXPECT_TRUE(late.Pending());
  EXPECT_FALSE(cancelled.Pending());
  EXPECT_EQ(loop.Poll(), 0u);
  EXPECT_EQ(log, (Log{"earliest", "replaced", "middle", "late"}));
  EXPECT_FALSE(late.Pending());
  EXPECT_TRUE(future.Pending());
  // Fired timers are gone from the loop; one may be set again.
  late.Start(loop, -1s);
  EXPECT_EQ(loop.Poll(), 0u);
  EXPECT_EQ(log, (Log{"earliest", "replaced", "middle", "late", "late"}));
  loop.Poll();
  EXPECT_EQ(log.size(), 5u);
}

struct StoppingTimer : Timer {
  StoppingTimer() : Timer(&Fire) {}
  static void Fire(Timer& self) {
    auto& t = static_cast<StoppingTimer&>(self);
    t.fired_at = Clock::now();
    EventLoop::Here().Stop();
  }
  Clock::time_point fired_at{};
};

TEST(Timer, TheLoopsWaitEndsForTheNextTimer) {
  EventLoop loop;
  StoppingTimer stopper;
  const Timer::Clock::time_point started = Timer::Clock::now();
  stopper.Start(loop, 20ms);
  ASSERT_TRUE(RunBounded(loop));
  EXPECT_GE(stopper.fired_at - started, 20ms);
}

Detached Sleeps(Timer::Clock::duration pause, Timer::Clock::duration& slept, Log& log) {
  const Timer::Clock::time_point before = Timer::Clock::now();
  co_await Sleep(pause);
  slept = Timer::Clock::now() - before;
  log.push_back("slept");
  EventLoop::Here().Stop();
}

TEST(Timer, SleepResumesItsCoroutineAfterThePause) {
  EventLoop loop;
  Log log;
  Timer::Clock::duration slept{};
  Spawn(loop, Sleeps(15ms, slept, log));
  ASSERT_TRUE(RunBounded(loop));
  EXPECT_EQ(log, (Log{"slept"}));
  EXPECT_GE(slept, 15ms);
}

}  // namespace
}  // namespace dirserve::runtime
