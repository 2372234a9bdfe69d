// The loop's rounds: the look at epoll, timers, calls from other threads and
// the run of the ready queue; the residents it frees when it goes.
#include "runtime/event_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "runtime/watch.h"

namespace dirserve::runtime {
namespace {

// Drives one thread's work in rounds: Look() collects epoll events, FireTimers() and
// RunPostedCalls() follow, then the ready queue runs. current_ names the loop in charge of the
// thread; Run(), Driving and Abandon() each set it and put the former value back, so they nest.
// Stop() and PostFromAnyThread() reach the loop through an atomic flag, a locked list and the
// eventfd; the timers, residents and ready queue have no lock and belong to the loop's thread.
thread_local EventLoop* current_ = nullptr;

}  // namespace

EventLoop::Driving::Driving(EventLoop& loop) : outer_(current_) { current_ = &loop; }

EventLoop::Driving::~Driving() { current_ = outer_; }

EventLoop::EventLoop() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_create1");
  }
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    // Saved because close() may change errno. The descriptors are closed by hand since the
    // destructor does not run when the constructor throws.
    const int error_number = errno;
    ::close(epoll_fd_);
    throw std::system_error(error_number, std::generic_category(), "eventfd");
  }
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.ptr = nullptr;  // the one entry without a Watch
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake) != 0) {
    const int error_number = errno;
    ::close(wake_fd_);
    ::close(epoll_fd_);
    throw std::system_error(error_number, std::generic_category(), "epoll_ctl");
  }
}

EventLoop::~EventLoop() {
  Abandon();
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

EventLoop* EventLoop::Current() { return current_; }

void EventLoop::Run() {
  EventLoop* const outer = current_;
  current_ = this;
  // Nothing sets the flag back, so a later Run() on a stopped loop returns at once.
  while (!stopping_.load(std::memory_order_acquire)) {
    Look(ready_.Empty() ? TimeoutMs() : 0);
    FireTimers();
    RunPostedCalls();
    // The size is taken before the run, so an entry that posts another leaves it for the next
    // round.
    ready_.RunFirst(ready_.Size());
  }
  current_ = outer;
}

std::size_t EventLoop::RunQueued() {
  std::size_t ran = 0;
  while (!ready_.Empty()) {
    ran += ready_.Size();
    ready_.RunFirst(ready_.Size());
  }
  return ran;
}

std::size_t EventLoop::Poll() {
  Look(0);
  FireTimers();
  RunPostedCalls();
  return RunQueued();
}

void EventLoop::Stop() {
  stopping_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
}

void EventLoop::PostFromAnyThread(std::function<void()> call) {
  bool woken = false;
  {
    std::lock_guard lock(posted_mutex_);
    // Calls already waiting were posted with a wake-up the loop has not acted on yet: it takes
    // them all, this one too, when it does.
    woken = !posted_.empty();
    posted_.push_back(std::move(call));
  }
  if (!woken) {
    const std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
  }
}

void EventLoop::Look(int timeout_ms) {
  const int n =
      ::epoll_wait(epoll_fd_, events_.data(), static_cast<int>(events_.size()), timeout_ms);
  // A failed wait, such as one cut short by a signal, returns -1, and the round goes on without
  // events.
  for (int i = 0; i < n; ++i) {
    auto* watch = static_cast<Watch*>(events_[i].data.ptr);
    if (watch == nullptr) {
      // The eventfd is watched level-triggered, so it must be read back to zero or each later look
      // would return at once.
      std::uint64_t count = 0;
      (void)::read(wake_fd_, &count, sizeof count);
      continue;
    }
    watch->Report(events_[i].events);
  }
}

void EventLoop::RunPostedCalls() {
  {
    std::lock_guard lock(posted_mutex_);
    if (posted_.empty()) {
      return;
    }
    // Swapped out and run without the lock, so a call may post again without deadlock. Leaving
    // posted_ empty also makes the next poster write a wake-up.
    running_posted_.swap(posted_);
  }
  for (auto& call : running_posted_) {
    call();
  }
  running_posted_.clear();
}

void EventLoop::Adopt(Resident& r) {
  r.prev_ = nullptr;
  r.next_ = residents_;
  if (residents_ != nullptr) {
    residents_->prev_ = &r;
  }
  residents_ = &r;
}

void EventLoop::Release(Resident& r) {
  if (r.prev_ != nullptr) {
    r.prev_->next_ = r.next_;
  } else if (residents_ == &r) {
    residents_ = r.next_;
  }
  if (r.next_ != nullptr) {
    r.next_->prev_ = r.prev_;
  }
  r.prev_ = r.next_ = nullptr;
}

void EventLoop::Abandon() {
  EventLoop* const outer = current_;
  current_ = this;  // what is freed may still ask for its loop
  ready_.Abandon();
  while (residents_ != nullptr) {
    Resident& r = *residents_;
    // Unlinked first because abandon_ may free `r`; the head is read anew on each pass since
    // freeing one resident may release others.
    Release(r);
    r.abandon_(r);
    ready_.Abandon();  // what freeing queued
  }
  {
    std::lock_guard lock(posted_mutex_);
    posted_.clear();
  }
  while (first_timer_ != nullptr) {
    first_timer_->Cancel();
  }
  current_ = outer;
}

// ---- Timers ----

void EventLoop::AddTimer(Timer& t) {
  // From the back: deadlines mostly come in the order they were set.
  Timer* after = last_timer_;
  // Equal deadlines keep their starting order: among 10, 20 and 30, a new 20 passes only the 30
  // and lands after the old 20.
  while (after != nullptr && after->deadline_ > t.deadline_) {
    after = after->prev_;
  }
  t.prev_ = after;
  t.next_ = after != nullptr ? after->next_ : first_timer_;
  if (t.next_ != nullptr) {
    t.next_->prev_ = &t;
  } else {
    last_timer_ = &t;
  }
  if (after != nullptr) {
    after->next_ = &t;
  } else {
    first_timer_ = &t;
  }
}

void EventLoop::RemoveTimer(Timer& t) {
  if (t.prev_ != nullptr) {
    t.prev_->next_ = t.next_;
  } else {
    first_timer_ = t.next_;
  }
  if (t.next_ != nullptr) {
    t.next_->prev_ = t.prev_;
  } else {
    last_timer_ = t.prev_;
  }
  t.prev_ = t.next_ = nullptr;
}

int EventLoop::TimeoutMs() const {
  if (first_timer_ == nullptr) {
    return -1;
  }
  const auto left = first_timer_->deadline_ - Timer::Clock::now();
  if (left <= Timer::Clock::duration::zero()) {
    return 0;
  }
  // Rounded up: waking before the deadline would only look again.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // The cap of 1,000 seconds keeps the value inside an int; a wake before the deadline fires
  // nothing and waits again.
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

void EventLoop::FireTimers() {
  if (first_timer_ == nullptr) {
    return;
  }
  const Timer::Clock::time_point now = Timer::Clock::now();
  while (first_timer_ != nullptr && first_timer_->deadline_ <= now) {
    Timer& t = *first_timer_;
    RemoveTimer(t);
    // The timer is fully detached before its callback, which may therefore start it again or
    // destroy it; `t` is not used afterwards.
    t.loop_ = nullptr;
    t.fire_(t);
  }
}

Timer::~Timer() { Cancel(); }

void Timer::Start(EventLoop& loop, Clock::duration after) {
  Cancel();
  loop_ = &loop;
  deadline_ = Clock::now() + after;
  loop.AddTimer(*this);
}

void Timer::Cancel() {
  // loop_ is non-null just while the timer is linked; RemoveTimer() relies on this, having no
  // check of its own.
  if (loop_ != nullptr) {
    loop_->RemoveTimer(*this);
    loop_ = nullptr;
  }
}

}  // namespace dirserve::runtime
