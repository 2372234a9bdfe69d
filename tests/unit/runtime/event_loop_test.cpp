// The ready queue and the loop's rounds: entries run in the order posted; what
// they post runs in a later round, after the next look at epoll, so a yield goes
// behind a connection that became ready meanwhile; driving by hand (RunQueued
// never looks at epoll, Poll looks once); a loop that goes away drops its queue
// unrun and frees its residents.
#include "runtime/event_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "loop_probes.h"
#include "runtime/awaitables.h"
#include "runtime/spawn.h"
#include "runtime/time_slice.h"
#include "runtime/watch.h"

namespace dirserve::runtime {
namespace {

using probes::Log;
using probes::LogEntry;
using probes::RunBounded;

TEST(EventLoop, EntriesRunInTheOrderPostedAndWhatTheyPostRunsAfterThem) {
  EventLoop loop;
  EventLoop::Driving driving(loop);
  EXPECT_EQ(EventLoop::Current(), &loop);
  Log log;
  // Whether each entry had others of its run behind it; d, posted during the run, is in the
  // next one, alone.
  std::string more;
  auto note_more = [&] { more += loop.MoreInThisRun() ? '+' : '-'; };
  LogEntry d(log, "d", note_more);
  LogEntry a(log, "a", note_more);
  LogEntry b(log, "b", [&] {
    note_more();
    loop.Post(d);
  });
  LogEntry c(log, "c", note_more);
  loop.Post(a);
  loop.Post(b);
  loop.Post(c);
  EXPECT_FALSE(loop.MoreInThisRun());
  EXPECT_EQ(loop.RunQueued(), 4u);
  EXPECT_EQ(log, (Log{"a", "b", "c", "d"}));
  EXPECT_EQ(more, "++--");
  EXPECT_EQ(loop.RunQueued(), 0u);
  // An entry that ran may be queued again.
  loop.Post(a);
  EXPECT_EQ(loop.RunQueued(), 1u);
  EXPECT_EQ(log.back(), "a");
}

TEST(EventLoop, DrivingMakesTheLoopCurrentWhileItLasts) {
  EXPECT_EQ(EventLoop::Current(), nullptr);
  EventLoop outer;
  EventLoop inner;
  {
    EventLoop::Driving driving_outer(outer);
    {
      EventLoop::Driving driving_inner(inner);
      EXPECT_EQ(EventLoop::Current(), &inner);
    }
    EXPECT_EQ(EventLoop::Current(), &outer);
  }
  EXPECT_EQ(EventLoop::Current(), nullptr);
}

// A socket pair whose first end is watched, with an entry waiting to read it.
class RoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_), 0);
    ASSERT_TRUE(watch_.Register(loop_, fds_[0]));
  }
  void TearDown() override {
    ::close(fds_[0]);
    watch_.Closed();
    ::close(fds_[1]);
  }
  // Right after a read found nothing, as every wait starts.
  void WaitToRead() {
    char byte = 0;
    ASSERT_EQ(::recv(fds_[0], &byte, 1, 0), -1);
    ASSERT_EQ(errno, EAGAIN);
    watch_.WaitReadable(reader_);
  }
  void MakeReadable() { ASSERT_EQ(::send(fds_[1], "!", 1, MSG_NOSIGNAL), 1); }

  EventLoop loop_;
  int fds_[2] = {-1, -1};
  Watch watch_;
  Log log_;
  LogEntry reader_{log_, "reader", [this] {
                     char byte = 0;
                     EXPECT_EQ(::recv(fds_[0], &byte, 1, 0), 1);
                   }};
};

TEST_F(RoundsTest, RunQueuedNeverLooksAtEpollAndPollLooksOnce) {
  EventLoop::Driving driving(loop_);
  WaitToRead();
  MakeReadable();
  EXPECT_EQ(loop_.RunQueued(), 0u);
  EXPECT_TRUE(watch_.Waiting(reader_));
  // The look queues the reader behind what is queued already.
  LogEntry first(log_, "first");
  loop_.Post(first);
  EXPECT_EQ(loop_.Poll(), 2u);
  EXPECT_EQ(log_, (Log{"first", "reader"}));
  EXPECT_FALSE(watch_.Waiting(reader_));
}

Detached YieldsTwice(Log& log) {
  log.push_back("yielder 1");
  co_await Yield();
  log.push_back("yielder 2");
  co_await Yield();
  log.push_back("yielder 3");
  EventLoop::Here().Stop();
}

// Round 1 runs the yielder's start and an entry that makes the socket readable and queues more
// work; round 2 looks at epoll first, so the reader goes behind the yield and that work, but
// ahead of the second yield, which the round's own run queued.
TEST_F(RoundsTest, AYieldGoesBehindWhatTheNextLookFinds) {
  WaitToRead();
  LogEntry work(log_, "work");
  LogEntry writer(log_, "writer", [&] {
    MakeReadable();
    loop_.Post(work);
  });
  Spawn(loop_, YieldsTwice(log_));
  loop_.Post(writer);
  ASSERT_TRUE(RunBounded(loop_));
  EXPECT_EQ(log_, (Log{"yielder 1", "writer", "yielder 2", "work", "reader", "yielder 3"}));
}

Detached GivesWay(Log& log) {
  TimeSlice slice;
  log.push_back("giving way");
  co_await slice.GiveWay();
  log.push_back("going on");
  EventLoop::Here().Stop();
}

// A connection that gives its slice away goes on only after one that became ready while it
// was giving way.
TEST_F(RoundsTest, GivingWayLetsAConnectionReadyMeanwhileRunFirst) {
  WaitToRead();
  LogEntry writer(log_, "writer", [&] { MakeReadable(); });
  Spawn(loop_, GivesWay(log_));
  loop_.Post(writer);
  ASSERT_TRUE(RunBounded(loop_));
  EXPECT_EQ(log_, (Log{"giving way", "writer", "reader", "going on"}));
}

struct LoggingResident : Resident {
  LoggingResident(Log& log, std::string name, Runnable* queues = nullptr)
      : Resident(&Free), log(log), name(std::move(name)), queues(queues) {}
  static void Free(Resident& self) {
    auto& resident = static_cast<LoggingResident&>(self);
    resident.log.push_back("freed " + resident.name);
    if (resident.queues != nullptr) {
      // Freeing may still use the loop it belonged to.
      EventLoop::Here().Post(*resident.queues);
    }
  }
  Log& log;
  std::string name;
  Runnable* queues;
};

TEST(EventLoop, ALoopThatGoesDropsItsQueueUnrunAndFreesItsResidents) {
  Log log;
  LogEntry a(log, "a");
  LogEntry b(log, "b");
  LogEntry queued_by_freeing(log, "queued by freeing");
  LoggingResident kept(log, "kept", &queued_by_freeing);
  LoggingResident released(log, "released");
  {
    EventLoop loop;
    loop.Post(a);
    loop.Post(b);
    loop.Adopt(released);
    loop.Adopt(kept);
    loop.Release(released);
  }
  EXPECT_EQ(log, (Log{"dropped a", "dropped b", "freed kept", "dropped queued by freeing"}));
  EXPECT_EQ(EventLoop::Current(), nullptr);
}

TEST(EventLoop, ResidentsReleasedInAnyOrderAreNotFreed) {
  Log log;
  LoggingResident first(log, "first");
  LoggingResident middle(log, "middle");
  LoggingResident last(log, "last");
  {
    EventLoop loop;
    loop.Adopt(first);
    loop.Adopt(middle);
    loop.Adopt(last);
    loop.Release(middle);
    loop.Release(last);
    loop.Adopt(middle);
    loop.Release(first);
  }
  EXPECT_EQ(log, (Log{"freed middle"}));
}

}  // namespace
}  // namespace dirserve::runtime
