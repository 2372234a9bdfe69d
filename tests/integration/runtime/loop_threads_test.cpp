// A loop and other threads: calls posted from any thread run on the loop's
// thread and wake it from its wait in epoll, even many threads posting at once;
// Stop from another thread ends Run, with or without a timer pending; a
// listening socket registered exclusively by two loops on two threads wakes
// one that waits, and each connection is accepted once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/event_loop.h"
#include "runtime/runnable.h"
#include "runtime/timer.h"
#include "runtime/watch.h"
#include "support/run_together.h"

namespace dirserve::runtime {
namespace {

using namespace std::chrono_literals;

// Long against any machine's pace: reached only when a wake-up was lost.
constexpr auto kLost = 10s;

struct IdleTimer : Timer {
  IdleTimer() : Timer(&Fire) {}
  static void Fire(Timer& /*self*/) { ADD_FAILURE() << "an hour passed"; }
};

TEST(LoopThreads, PostedCallsRunOnTheLoopsThreadAndWakeItAndStopEndsRun) {
  for (const bool timer_pending : {false, true}) {
    SCOPED_TRACE(timer_pending ? "a timer pending" : "nothing pending");
    EventLoop loop;
    IdleTimer idle;
    if (timer_pending) {
      idle.Start(loop, 1h);  // the wait in epoll is for this, unless something wakes it
    }
    std::promise<std::thread::id> first;
    std::promise<std::thread::id> second;
    std::promise<void> returned;
    std::thread runner([&] {
      loop.Run();
      returned.set_value();
    });
    loop.PostFromAnyThread([&] { first.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> ran_first = first.get_future();
    const bool first_ran = ran_first.wait_for(kLost) == std::future_status::ready;
    EXPECT_TRUE(first_ran);
    if (first_ran) {
      EXPECT_EQ(ran_first.get(), runner.get_id());
      // The loop has run the call and has nothing left to do: it waits in epoll.
      loop.PostFromAnyThread([&] { second.set_value(std::this_thread::get_id()); });
      std::future<std::thread::id> ran_second = second.get_future();
      const bool second_ran = ran_second.wait_for(kLost) == std::future_status::ready;
      EXPECT_TRUE(second_ran) << "the post did not wake the loop";
      if (second_ran) {
        EXPECT_EQ(ran_second.get(), runner.get_id());
      }
    }
    // Idle again; Stop must wake it too.
    loop.Stop();
    const bool stopped = returned.get_future().wait_for(kLost) == std::future_status::ready;
    EXPECT_TRUE(stopped) << "Stop did not end Run";
    if (!stopped) {
      loop.PostFromAnyThread([] {});  // a wake-up, for the test to end
    }
    runner.join();
    idle.Cancel();
  }
}

TEST(LoopThreads, ManyThreadsPostingAtOnceAllRunOnTheLoopsThread) {
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 500;
  EventLoop loop;
  std::thread::id loop_thread;
  int ran = 0;  // the loop's thread alone touches it
  int ran_elsewhere = 0;
  std::vector<int> next_of(kThreads, 0);
  int out_of_order = 0;
  std::promise<void> all_ran;
  std::thread runner([&] { loop.Run(); });
  loop.PostFromAnyThread([&] { loop_thread = std::this_thread::get_id(); });
  testing::RunTogether(kThreads, [&](int poster) {
    for (int k = 0; k < kCallsEach; ++k) {
      loop.PostFromAnyThread([&, poster, k] {
        ran_elsewhere += std::this_thread::get_id() != loop_thread ? 1 : 0;
        out_of_order += next_of[poster] != k ? 1 : 0;
        next_of[poster] = k + 1;
        if (++ran == kThreads * kCallsEach) {
          all_ran.set_value();
        }
      });
    }
  });
  const bool done = all_ran.get_future().wait_for(kLost) == std::future_status::ready;
  const std::thread::id runner_id = runner.get_id();
  loop.Stop();
  runner.join();
  ASSERT_TRUE(done) << ran << " of " << kThreads * kCallsEach << " calls ran";
  EXPECT_EQ(loop_thread, runner_id);
  EXPECT_EQ(ran_elsewhere, 0);
  EXPECT_EQ(out_of_order, 0);  // one thread's calls run in the order it posted them
}

// The connections accepted so far, for the test's thread to wait on.
struct AcceptCount {
  void Add() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    changed.notify_all();
  }
  // Whether `n` were accepted before `kLost` passed.
  bool WaitFor(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLost, [&] { return count >= n; });
  }
  int Count() {
    std::lock_guard lock(mutex);
    return count;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

// One worker's side of a shared listening socket: a loop on its own thread whose wait for a
// connection accepts until EAGAIN and then waits again.
struct Acceptor : Runnable {
  Acceptor(int listener, AcceptCount& accepted)
      : Runnable(&Go), listener(listener), accepted(accepted) {}
  static void Go(Runnable& self, bool run) {
    auto& a = static_cast<Acceptor&>(self);
    if (!run) {
      return;
    }
    for (;;) {
      const int fd = ::accept4(a.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        EXPECT_EQ(errno, EAGAIN);
        break;
      }
      ::close(fd);
      a.accepted.Add();
    }
    a.watch.WaitReadable(a);
  }
  int listener;
  AcceptCount& accepted;
  EventLoop loop;
  Watch watch;
};

TEST(LoopThreads, AnExclusivelySharedListenerWakesALoopThatWaitsAndEachConnectionIsAcceptedOnce) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  AcceptCount accepted;
  std::vector<std::unique_ptr<Acceptor>> workers;
  for (int i = 0; i < 2; ++i) {
    auto& a = *workers.emplace_back(std::make_unique<Acceptor>(listener, accepted));
    ASSERT_TRUE(a.watch.Register(a.loop, listener, /*exclusive=*/true));
    ASSERT_EQ(::accept4(listener, nullptr, nullptr, 0), -1);
    ASSERT_EQ(errno, EAGAIN);
    a.watch.WaitReadable(a);
  }
  std::vector<std::thread> threads;
  threads.reserve(workers.size());
  for (auto& worker : workers) {
    threads.emplace_back([&a = *worker] { a.loop.Run(); });
  }
  // One connection at a time: each must wake a loop, whichever took the previous one.
  constexpr int kConnections = 10;
  bool all_accepted = true;
  for (int c = 1; c <= kConnections && all_accepted; ++c) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    all_accepted = accepted.WaitFor(c);
    ::close(client);
  }
  for (auto& worker : workers) {
    worker->loop.Stop();
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_TRUE(all_accepted);
  EXPECT_EQ(accepted.Count(), kConnections);
  for (auto& worker : workers) {
    worker->watch.Unregister();
  }
  ::close(listener);
}

}  // namespace
}  // namespace dirserve::runtime
