// Spawn: starts a task on a loop with nobody awaiting it. It begins in the
// loop's next run of ready work (or at once); until it ends the loop owns it,
// so a loop that goes away with it suspended destroys it (and what it
// awaits). A coroutine that is only ever started this way returns a Detached
// and so is its own root: one frame, not two.
#pragma once

#include <coroutine>
#include <cstddef>
#include <utility>

#include "runtime/event_loop.h"
#include "runtime/runnable.h"
#include "runtime/task.h"

namespace dirserve::runtime {

class [[nodiscard]] Detached {
 public:
  struct promise_type : Runnable, Resident {
    promise_type() : Runnable(&Start), Resident(&Abandon) {}
    promise_type(const promise_type&) = delete;
    promise_type& operator=(const promise_type&) = delete;
    ~promise_type() {
      if (loop != nullptr) {
        loop->Release(*this);
      }
    }
    static void* operator new(std::size_t size) {
      ++frames_made;
      return AllocateFrameBlock(size, alignof(std::max_align_t));
    }
    static void operator delete(void* block, std::size_t size) noexcept {
      FreeFrameBlock(block, size);
    }
    Detached get_return_object() noexcept {
      return Detached(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // Detached tasks catch what they expect; anything else that escapes ends the task alone.
    void unhandled_exception() noexcept {}

    static void Start(Runnable& self, bool run);
    static void Abandon(Resident& self);

    EventLoop* loop = nullptr;
  };
  using Handle = std::coroutine_handle<promise_type>;

  explicit Detached(Handle handle) : handle_(handle) {}
  Detached(Detached&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Detached& operator=(Detached&&) = delete;
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;
  ~Detached() {
    if (handle_) {
      handle_.destroy();
    }
  }

 private:
  friend void Spawn(EventLoop& loop, Detached task);
  friend void SpawnNow(EventLoop& loop, Detached task);
  Handle handle_;
};

void Spawn(EventLoop& loop, Detached task);
// The same, but the task begins at once, on the calling thread (which runs `loop`), and runs
// until it first waits.
void SpawnNow(EventLoop& loop, Detached task);
// A Task started the same ways.
void Spawn(EventLoop& loop, Task<void> task);
void SpawnNow(EventLoop& loop, Task<void> task);

}  // namespace dirserve::runtime
