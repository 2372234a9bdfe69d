// Runnable and Resident: the two links between the event loop and what it
// runs. A Runnable is one piece of ready work, queued in order (a resumed
// coroutine, an idle connection whose bytes came, a turn's end); a Resident is
// something the loop owns while nothing else does (an idle connection, a
// lingering close, a detached task), so that a loop that goes away frees it.
// Both are links inside their owner: queueing and owning allocate nothing.
#pragma once

#include <cstddef>

namespace dirserve::runtime {

class Runnable {
 public:
  // `run` false: the loop goes away with this queued; only let go of what it owns.
  using Fn = void (*)(Runnable& self, bool run);
  explicit Runnable(Fn fn) : fn_(fn) {}
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;

 private:
  friend class ReadyQueue;
  Fn fn_;
  Runnable* next_ = nullptr;
};

// First in, first out; one thread.
class ReadyQueue {
 public:
  bool Empty() const { return head_ == nullptr; }
  std::size_t Size() const { return size_; }
  void Push(Runnable& r) {
    r.next_ = nullptr;
    if (tail_ == nullptr) {
      head_ = &r;
    } else {
      tail_->next_ = &r;
    }
    tail_ = &r;
    ++size_;
  }
  // Runs the first `count` entries (entries they queue run on a later call).
  void RunFirst(std::size_t count) {
    const std::size_t outer = left_in_run_;
    left_in_run_ = count;
    while (left_in_run_ > 0 && head_ != nullptr) {
      --left_in_run_;
      Runnable& r = *Pop();
      r.fn_(r, true);
    }
    left_in_run_ = outer;
  }
  // While RunFirst runs an entry: how many of the entries it is to run are still to come.
  std::size_t LeftInRun() const { return left_in_run_; }
  // Drops every entry unrun.
  void Abandon() {
    while (head_ != nullptr) {
      Runnable& r = *Pop();
      r.fn_(r, false);
    }
  }

 private:
  Runnable* Pop() {
    Runnable* r = head_;
    head_ = r->next_;
    if (head_ == nullptr) {
      tail_ = nullptr;
    }
    --size_;
    return r;
  }
  Runnable* head_ = nullptr;
  Runnable* tail_ = nullptr;
  std::size_t size_ = 0;
  std::size_t left_in_run_ = 0;
};

class Resident {
 public:
  // Frees the owner; called by a loop that goes away with it still resident.
  using AbandonFn = void (*)(Resident& self);
  explicit Resident(AbandonFn abandon) : abandon_(abandon) {}
  Resident(const Resident&) = delete;
  Resident& operator=(const Resident&) = delete;

 private:
  friend class EventLoop;
  AbandonFn abandon_;
  Resident* prev_ = nullptr;
  Resident* next_ = nullptr;
};

}  // namespace dirserve::runtime
