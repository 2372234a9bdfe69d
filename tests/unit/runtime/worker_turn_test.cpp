// The worker's turn: stamps only grow; a turn opened in a round spans the
// round's other entries and ends in the next, after the look, running its
// releasers; the next stamp opens a new turn; a loop that goes with the end
// unrun closes the turn without releasing, and a new loop gets a new turn.
#include "runtime/worker_turn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "loop_probes.h"
#include "runtime/event_loop.h"

namespace dirserve::runtime {
namespace {

using probes::Log;
using probes::LogEntry;
using probes::RunBounded;

// Logs each release of the turn for as long as it lives.
class ReleaseLog {
 public:
  explicit ReleaseLog(Log& log, bool closes = false) : log_(log), closes_(closes) {
    WorkerTurn::Here().OnRelease(&Release, this);
  }
  ReleaseLog(const ReleaseLog&) = delete;
  ReleaseLog& operator=(const ReleaseLog&) = delete;
  ~ReleaseLog() { WorkerTurn::Here().StopReleasing(this); }

 private:
  static bool Release(void* owner) {
    auto& self = *static_cast<ReleaseLog*>(owner);
    self.log_.push_back("released");
    return self.closes_;
  }
  Log& log_;
  bool closes_;
};

TEST(WorkerTurn, ATurnSpansItsRoundAndEndsInTheNextReleasingWhatItKept) {
  WorkerTurn& turn = WorkerTurn::Here();
  EventLoop loop;
  Log log;
  ReleaseLog releases(log);
  std::uint64_t last_stamp = turn.Stamp();  // no loop: no turn opens
  EXPECT_EQ(turn.ReadsThisTurn(), 0u);
  auto read = [&](const std::string& name) {
    const std::uint64_t stamp = turn.StampRead();
    EXPECT_GT(stamp, last_stamp);
    last_stamp = stamp;
    log.push_back(name + " " + std::to_string(turn.ReadsThisTurn()));
  };
  LogEntry stop(log, "stop", [&] { loop.Stop(); });
  LogEntry second_turn(log, "second turn", [&] {
    EXPECT_EQ(turn.ReadsThisTurn(), 0u);
    read("read");
    loop.Post(stop);
  });
  LogEntry queued_before(log, "queued before");
  LogEntry first(log, "first", [&] {
    loop.Post(queued_before);
    read("read");
  });
  LogEntry same_round(log, "same round", [&] {
    read("read");
    loop.Post(second_turn);
  });
  loop.Post(first);
  loop.Post(same_round);
  ASSERT_TRUE(RunBounded(loop));
  EXPECT_EQ(log, (Log{"first", "read 1", "same round", "read 2",   // round 1
                      "queued before", "released", "second turn",  // round 2
                      "read 1", "released", "stop"}));             // round 3
  EXPECT_EQ(turn.ReadsThisTurn(), 0u);
}

TEST(WorkerTurn, ALoopDroppedWithTheEndUnrunClosesTheTurn) {
  WorkerTurn& turn = WorkerTurn::Here();
  Log log;
  ReleaseLog releases(log);
  std::uint64_t stamp = 0;
  {
    EventLoop dropped;
    EventLoop::Driving driving(dropped);
    stamp = turn.StampRead();
    EXPECT_EQ(turn.ReadsThisTurn(), 1u);
  }
  EXPECT_TRUE(log.empty());  // closed, not released
  EXPECT_EQ(turn.ReadsThisTurn(), 0u);
  EventLoop next;
  EventLoop::Driving driving(next);
  EXPECT_GT(turn.StampRead(), stamp);
  EXPECT_EQ(turn.ReadsThisTurn(), 1u);
  EXPECT_EQ(next.RunQueued(), 1u);  // the new turn's end, queued on the new loop
  EXPECT_EQ(log, (Log{"released"}));
}

TEST(WorkerTurn, AShortageOfDescriptorsReleasesAtOnceAndSaysWhetherOneClosed) {
  Log log;
  ReleaseLog keeps_none(log);
  EXPECT_FALSE(WorkerTurn::Here().ReleaseDescriptors());
  EXPECT_EQ(log, (Log{"released"}));
  {
    ReleaseLog closes_one(log, /*closes=*/true);
    EXPECT_TRUE(WorkerTurn::Here().ReleaseDescriptors());
    EXPECT_EQ(log.size(), 3u);
  }
  EXPECT_FALSE(WorkerTurn::Here().ReleaseDescriptors());
  EXPECT_EQ(log.size(), 4u);
}

}  // namespace
}  // namespace dirserve::runtime
