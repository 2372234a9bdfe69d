// The detached root a spawned task runs under: queued to start, resident on
// its loop while it lives, gone by itself when the task ends.
#include "runtime/spawn.h"

#include <coroutine>
#include <exception>

#include "runtime/runnable.h"

namespace dirserve::runtime {
namespace {

class Root {
 public:
  struct promise_type : Runnable, Resident {
    promise_type() : Runnable(&Start), Resident(&Abandon) {}
    ~promise_type() {
      if (loop != nullptr) {
        loop->Release(*this);
      }
    }
    static void* operator new(std::size_t size) {
      return AllocateFrameBlock(size, alignof(std::max_align_t));
    }
    static void operator delete(void* block, std::size_t size) noexcept {
      FreeFrameBlock(block, size);
    }
    Root get_return_object() noexcept {
      return Root(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }

    static void Start(Runnable& self, bool run) {
      if (run) {
        std::coroutine_handle<promise_type>::from_promise(static_cast<promise_type&>(self))
            .resume();
      }
    }
    static void Abandon(Resident& self) {
      auto& promise = static_cast<promise_type&>(self);
      promise.loop = nullptr;  // released already
      std::coroutine_handle<promise_type>::from_promise(promise).destroy();
    }

    EventLoop* loop = nullptr;
  };

  explicit Root(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

Root RunDetached(Task<void> task) { co_await std::move(task); }

}  // namespace

void Spawn(EventLoop& loop, Task<void> task) {
  Root root = RunDetached(std::move(task));
  auto& promise = root.handle_.promise();
  promise.loop = &loop;
  loop.Adopt(promise);
  loop.Post(promise);
}

void SpawnNow(EventLoop& loop, Task<void> task) {
  Root root = RunDetached(std::move(task));
  root.handle_.promise().loop = &loop;
  loop.Adopt(root.handle_.promise());
  root.handle_.resume();
}

}  // namespace dirserve::runtime
