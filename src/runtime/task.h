// Task<T>: a coroutine that produces a T for whoever awaits it. It starts when
// awaited and hands control straight back to its awaiter when it ends (no trip
// through the loop), and an exception it lets escape is rethrown there. A Task
// can also be made ready, holding its result and no frame: a function that
// mostly finishes at once returns one of those, and a coroutine only for the
// rest (awaiting a ready Task does not suspend). Its
// frame comes from the thread's block store (frame_block_cache.h), in every
// build. Destroying a Task that has not finished destroys its frame, and with
// it the Tasks that frame awaits: a loop that goes away with connections
// suspended takes them down from the top.
#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/frame_block_cache.h"

namespace dirserve::runtime {

template <typename T>
class Task;

// Coroutine frames made on this thread so far (for the benchmarks that count a request's).
inline thread_local std::uint64_t frames_made = 0;

namespace task_detail {

struct PromiseBase {
  std::coroutine_handle<> continuation = std::noop_coroutine();
  std::exception_ptr error;

  static void* operator new(std::size_t size) {
    ++frames_made;
    return AllocateFrameBlock(size, alignof(std::max_align_t));
  }
  static void operator delete(void* block, std::size_t size) noexcept {
    FreeFrameBlock(block, size);
  }

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
      return done.promise().continuation;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

}  // namespace task_detail

template <typename T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = task_detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept
      : handle_(std::exchange(other.handle_, {})), ready_(std::move(other.ready_)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
      ready_ = std::move(other.ready_);
    }
    return *this;
  }
  // A finished Task holding `value` (nothing for Task<void>).
  template <typename... V>
  static Task Ready(V&&... value) {
    Task t;
    t.ready_.emplace(std::forward<V>(value)...);
    return t;
  }
  // Whether the result is there without running anything.
  bool IsReady() const noexcept { return !handle_; }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  bool await_ready() const noexcept { return !handle_; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  T await_resume() {
    if (!handle_) {
      if constexpr (!std::is_void_v<T>) {
        return std::move(*ready_);
      } else {
        return;
      }
    }
    promise_type& p = handle_.promise();
    if (p.error) {
      std::rethrow_exception(p.error);
    }
    if constexpr (!std::is_void_v<T>) {
      return std::move(*p.value);
    }
  }

 private:
  void Reset() noexcept {
    if (handle_) {
      handle_.destroy();
      handle_ = {};
    }
  }
  struct Nothing {};
  using Stored = std::conditional_t<std::is_void_v<T>, Nothing, T>;
  Handle handle_;
  std::optional<Stored> ready_;
};

namespace task_detail {

template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace task_detail

}  // namespace dirserve::runtime
