// Task and Spawn: a Task hands its value or its exception to its awaiter, and
// control straight back when it ends; a ready Task makes no frame; destroying
// an unfinished Task destroys what it awaits; Spawn starts in the next run,
// SpawnNow at once; a loop that goes away destroys the spawned tasks it still
// owns, wherever they wait; frames are counted and come from the thread's
// block store.
#include "runtime/task.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "loop_probes.h"
#include "runtime/awaitables.h"
#include "runtime/event_loop.h"
#include "runtime/frame_block_cache.h"
#include "runtime/spawn.h"
#include "runtime/watch.h"

namespace dirserve::runtime {
namespace {

using namespace std::chrono_literals;
using probes::Log;
using probes::LogEntry;

// Counts its own destruction: a frame destroyed destroys its locals.
struct Counted {
  explicit Counted(int& destroyed) : destroyed(destroyed) {}
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { ++destroyed; }
  int& destroyed;
};

Task<int> Sum(int a, int b) { co_return a + b; }

Task<int> Fails() {
  throw std::runtime_error("no value");
  co_return 0;
}

Task<std::unique_ptr<int>> Boxed(int v) { co_return std::make_unique<int>(v); }

Task<void> Appends(Log& log) {
  log.push_back("void task");
  co_return;
}

Detached AwaitsResults(Log& log) {
  log.push_back(std::to_string(co_await Sum(2, 3)));
  log.push_back(std::to_string(*co_await Boxed(8)));
  co_await Appends(log);
  try {
    (void)co_await Fails();
    log.push_back("nothing thrown");
  } catch (const std::runtime_error& e) {
    log.push_back(e.what());
  }
  log.push_back(std::to_string(co_await Sum(4, 5)));  // the awaiter goes on after a throw
}

TEST(Task, HandsItsValueOrItsExceptionToItsAwaiter) {
  EventLoop loop;
  EventLoop::Driving driving(loop);
  Log log;
  SpawnNow(loop, AwaitsResults(log));
  EXPECT_EQ(log, (Log{"5", "8", "void task", "no value", "9"}));
  EXPECT_EQ(loop.RunQueued(), 0u);
}

Task<int> ValueAfterAYield(Log& log) {
  co_await Yield();
  log.push_back("inner resumed");
  co_return 7;
}

Detached AwaitsAYielder(Log& log) {
  const int v = co_await ValueAfterAYield(log);
  log.push_back("outer got " + std::to_string(v));
}

TEST(Task, AnEndingTaskResumesItsAwaiterWithoutATripThroughTheLoop) {
  EventLoop loop;
  EventLoop::Driving driving(loop);
  Log log;
  SpawnNow(loop, AwaitsAYielder(log));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(loop.RunQueued(), 1u);  // the yield's resumption alone
  EXPECT_EQ(log, (Log{"inner resumed", "outer got 7"}));
}

Detached AwaitsReadyTasks(Log& log) {
  log.push_back(std::to_string(co_await Task<int>::Ready(11)));
  log.push_back(
      std::to_string(*co_await Task<std::unique_ptr<int>>::Ready(std::make_unique<int>(12))));
  co_await Task<void>::Ready();
  log.push_back("void ready");
}

TEST(Task, AReadyTaskHoldsItsValueAndMakesNoFrame) {
  EXPECT_TRUE(Task<int>::Ready(1).IsReady());
  EXPECT_TRUE(Task<void>::Ready().IsReady());
  EXPECT_FALSE(Sum(1, 2).IsReady());
  EventLoop loop;
  EventLoop::Driving driving(loop);
  Log log;
  const std::uint64_t before = frames_made;
  SpawnNow(loop, AwaitsReadyTasks(log));
  EXPECT_EQ(frames_made - before, 1u);  // the awaiting coroutine's own
  EXPECT_EQ(log, (Log{"11", "12", "void ready"}));
  // A Task moved from hands its result over.
  Task<int> ready = Task<int>::Ready(13);
  Task<int> moved = std::move(ready);
  EXPECT_TRUE(moved.IsReady());
  EXPECT_EQ(moved.await_resume(), 13);
}

Task<void> SleepsLong(int& destroyed) {
  Counted local(destroyed);
  // A pause already over: a timer left behind by a destroyed frame would fire at the next look.
  co_await Sleep(0s);
}

Task<void> AwaitsASleeper(int& destroyed) {
  Counted local(destroyed);
  co_await SleepsLong(destroyed);
}

Detached Awaits(Task<void>& task) { co_await task; }

TEST(Task, DestroyingAnUnfinishedTaskDestroysTheFramesItAwaits) {
  EventLoop loop;
  EventLoop::Driving driving(loop);
  int destroyed = 0;
  std::optional<Task<void>> task(AwaitsASleeper(destroyed));
  SpawnNow(loop, Awaits(*task));
  EXPECT_EQ(destroyed, 0);
  task.reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(loop.Poll(), 0u);  // the sleep's timer went with its frame
}

Detached Marks(Log& log, std::string name) {
  log.push_back(name);
  co_return;
}

Task<void> MarksAsTask(Log& log, std::string name) {
  log.push_back(name);
  co_return;
}

TEST(Spawn, SpawnStartsBehindTheQueuedWorkAndSpawnNowAtOnce) {
  EventLoop loop;
  EventLoop::Driving driving(loop);
  Log log;
  LogEntry queued(log, "queued");
  loop.Post(queued);
  Spawn(loop, Marks(log, "spawned"));
  Spawn(loop, MarksAsTask(log, "spawned task"));
  SpawnNow(loop, Marks(log, "spawned now"));
  SpawnNow(loop, MarksAsTask(log, "spawned task now"));
  EXPECT_EQ(log, (Log{"spawned now", "spawned task now"}));
  EXPECT_EQ(loop.RunQueued(), 3u);
  EXPECT_EQ(log, (Log{"spawned now", "spawned task now", "queued", "spawned", "spawned task"}));
}

// A descriptor for a task to wait on, and the loop it waits in; the loop goes first.
struct WaitingPlace {
  WaitingPlace() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    loop.emplace();
    EXPECT_TRUE(watch.Register(*loop, fds[0]));
  }
  WaitingPlace(const WaitingPlace&) = delete;
  WaitingPlace& operator=(const WaitingPlace&) = delete;
  ~WaitingPlace() {
    loop.reset();
    ::close(fds[0]);
    watch.Closed();
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
  Watch watch;
  std::optional<EventLoop> loop;
};

Detached WaitsToRead(Watch& watch, int& destroyed) {
  Counted local(destroyed);
  co_await Readable(watch);
  ADD_FAILURE() << "resumed";
}

Detached SleepsAnHour(int& destroyed) {
  Counted local(destroyed);
  co_await Sleep(1h);
  ADD_FAILURE() << "resumed";
}

Detached YieldsOnce(int& destroyed) {
  Counted local(destroyed);
  co_await Yield();
  ADD_FAILURE() << "resumed";
}

// Its frame holds the Counted from the start, in its copy of the parameter.
Detached NeverStarts(std::shared_ptr<Counted> held) {
  ADD_FAILURE() << "started with " << held.use_count();
  co_return;
}

Task<void> TaskWaitingToRead(Watch& watch, int& destroyed) {
  Counted local(destroyed);
  co_await Readable(watch);
  ADD_FAILURE() << "resumed";
}

Detached EndsAtOnce(int& destroyed) {
  Counted local(destroyed);
  co_return;
}

TEST(Spawn, ALoopThatGoesDestroysTheTasksItStillOwns) {
  struct Case {
    std::string name;
    std::function<void(WaitingPlace&, int& destroyed)> spawn;
    bool run_queued;  // whether the loop runs before it goes
  };
  const std::vector<Case> cases = {
      {"queued to start",
       [](WaitingPlace& p, int& d) { Spawn(*p.loop, NeverStarts(std::make_shared<Counted>(d))); },
       false},
      {"resumption queued", [](WaitingPlace& p, int& d) { SpawnNow(*p.loop, YieldsOnce(d)); },
       false},
      {"waiting on a watch",
       [](WaitingPlace& p, int& d) { Spawn(*p.loop, WaitsToRead(p.watch, d)); }, true},
      {"sleeping", [](WaitingPlace& p, int& d) { Spawn(*p.loop, SleepsAnHour(d)); }, true},
      {"a task waiting on a watch",
       [](WaitingPlace& p, int& d) { Spawn(*p.loop, TaskWaitingToRead(p.watch, d)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int destroyed = 0;
    {
      WaitingPlace place;
      EventLoop::Driving driving(*place.loop);
      char byte = 0;
      ASSERT_EQ(::recv(place.fds[0], &byte, 1, 0), -1);  // EAGAIN, before the wait
      c.spawn(place, destroyed);
      if (c.run_queued) {
        place.loop->RunQueued();
      }
      EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
  }
}

TEST(Spawn, ATaskThatEndedIsNoLongerTheLoops) {
  int destroyed = 0;
  {
    EventLoop loop;
    EventLoop::Driving driving(loop);
    Spawn(loop, EndsAtOnce(destroyed));
    SpawnNow(loop, EndsAtOnce(destroyed));
    EXPECT_EQ(destroyed, 1);
    loop.RunQueued();
    EXPECT_EQ(destroyed, 2);
  }
  EXPECT_EQ(destroyed, 2);
}

// Learns the frame's address without suspending.
struct FrameAddress {
  void*& address;
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) noexcept {
    address = h.address();
    return false;
  }
  void await_resume() const noexcept {}
};

Task<void> InnerAt(void*& address) { co_await FrameAddress{address}; }

Detached OuterAt(void*& outer, void*& inner) {
  co_await FrameAddress{outer};
  co_await InnerAt(inner);
}

TEST(Spawn, FramesAreCountedAndComeFromTheThreadsBlockStore) {
  EventLoop loop;
  EventLoop::Driving driving(loop);
  Log log;
  std::uint64_t before = frames_made;
  SpawnNow(loop, Marks(log, "detached"));
  EXPECT_EQ(frames_made - before, 1u);  // a detached coroutine is its own root
  before = frames_made;
  SpawnNow(loop, MarksAsTask(log, "task"));
  EXPECT_EQ(frames_made - before, 2u);  // the task and the root that starts it
  before = frames_made;
  SpawnNow(loop, AwaitsAYielder(log));
  EXPECT_EQ(frames_made - before, 2u);
  loop.RunQueued();

  // Two freed blocks of every class in this thread's store: the next two frames are among
  // them, which the heap could not hand out while the store keeps them.
  std::set<void*> kept;
  std::vector<std::pair<void*, std::size_t>> blocks;
  for (std::size_t size = FrameBlockCache::kClassStep; size <= FrameBlockCache::kLargestBlock;
       size += FrameBlockCache::kClassStep) {
    for (int copy = 0; copy < 2; ++copy) {
      blocks.emplace_back(AllocateFrameBlock(size, alignof(std::max_align_t)), size);
      kept.insert(blocks.back().first);
    }
  }
  for (const auto& [block, size] : blocks) {
    FreeFrameBlock(block, size);
  }
  void* outer = nullptr;
  void* inner = nullptr;
  SpawnNow(loop, OuterAt(outer, inner));
  EXPECT_TRUE(kept.count(outer)) << outer;
  EXPECT_TRUE(kept.count(inner)) << inner;
}

}  // namespace
}  // namespace dirserve::runtime
