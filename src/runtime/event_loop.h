// EventLoop: one worker thread's loop over epoll. Every descriptor is
// registered once for its life (watch.h); ready work runs in order from one
// queue; a few timers; calls posted from other threads wake it through an
// eventfd.
//
// A round of the loop: one look at epoll (not waiting while work is queued,
// else until the next timer), what it found queued behind the work already
// there, the timers that passed, the calls from other threads, then every
// entry queued before the round's run began. What that work queues runs in the
// next round, after the next look: work that gives the loop away (a yield)
// goes behind every connection that became ready meanwhile.
#pragma once

#include <sys/epoll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/runnable.h"
#include "runtime/timer.h"

namespace dirserve::runtime {

class Watch;

class EventLoop {
 public:
  // Throws std::system_error ("epoll_create1: ...", "eventfd: ...") when descriptors run out.
  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();  // Abandon()s what is left; after the thread running it has stopped

  // The loop running on this thread, or null.
  static EventLoop* Current();
  // The loop running on this thread; there must be one.
  static EventLoop& Here() { return *Current(); }

  // Runs rounds on the calling thread until Stop().
  void Run();
  // Runs what is queued, and what that queues, until nothing is, without looking at epoll;
  // returns how many entries ran. For a thread that drives a loop by hand (tests, a fuzzer),
  // inside a Driving scope.
  std::size_t RunQueued();
  // One look at epoll that does not wait, the timers and posted calls due, then RunQueued().
  std::size_t Poll();
  // Makes `loop` the calling thread's current loop while it lasts.
  class Driving {
   public:
    explicit Driving(EventLoop& loop);
    Driving(const Driving&) = delete;
    Driving& operator=(const Driving&) = delete;
    ~Driving();

   private:
    EventLoop* outer_;
  };
  // From any thread: Run() returns after its current round.
  void Stop();

  // This thread: `r` runs after what is queued now (in this round's run or the next).
  void Post(Runnable& r) { ready_.Push(r); }
  // This thread, from an entry the loop runs: whether entries of the same run follow it (other
  // connections woken with it, most of the time).
  bool MoreInThisRun() const { return ready_.LeftInRun() > 0; }
  // Any thread: `call` runs on the loop's thread in its next round.
  void PostFromAnyThread(std::function<void()> call);

  // The loop owns `r` until Release(r): a loop that goes away frees it.
  void Adopt(Resident& r);
  void Release(Resident& r);

  // Drops the queued work unrun and frees every resident. Runs by itself when the loop goes;
  // called earlier when what queued work refers to goes first.
  void Abandon();

  int EpollFd() const { return epoll_fd_; }

 private:
  friend class Timer;
  void AddTimer(Timer& t);
  void RemoveTimer(Timer& t);
  int TimeoutMs() const;
  void Look(int timeout_ms);
  void FireTimers();
  void RunPostedCalls();

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  ReadyQueue ready_;
  Resident* residents_ = nullptr;
  Timer* first_timer_ = nullptr;
  Timer* last_timer_ = nullptr;
  std::mutex posted_mutex_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::function<void()>> running_posted_;
  std::array<epoll_event, 128> events_{};
};

}  // namespace dirserve::runtime
