// PostedResume: a coroutine's way to let every handler queued on its thread run
// before it goes on, as `co_await asio::post(asio::use_awaitable)` does, at a
// fraction of the cost; QueueCall the same for a plain function. What is queued
// goes to the thread's scheduler directly, as one small operation, instead of
// passing through the type-erased executor, its work-tracking copies and the
// wrappers a post builds around a coroutine's handler. It is queued where a post
// from this thread goes, so that it runs in the same order a post would.
//
// Reaches inside Asio's scheduler (its operation type and its queueing of
// completions): written for the version this project builds with, checked below.
#pragma once

#include <cstddef>
#include <new>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/detail/scheduler.hpp>
#include <asio/detail/scheduler_operation.hpp>
#include <asio/execution_context.hpp>
#include <asio/version.hpp>

#if ASIO_VERSION != 102201 || defined(ASIO_HAS_IO_URING_AS_DEFAULT)
#error "PostedResume is written against Asio 1.22.1's scheduler; review it for this version"
#endif

#include "listener/frame_block_cache.h"

namespace dirserve::listener {

// For coroutines on an io_context (a worker's, or a test's).
asio::awaitable<void> PostedResume();

namespace queued_call {

// Holds the call until the scheduler runs the operation; a scheduler that goes away with it
// queued destroys it unrun (no owner).
template <typename Call>
class Operation : public asio::detail::scheduler_operation {
 public:
  explicit Operation(Call&& call)
      : asio::detail::scheduler_operation(&Complete), call_(std::move(call)) {}

  static Operation* Make(Call&& call) {
    void* block = AllocateFrameBlock(sizeof(Operation), alignof(Operation));
    return new (block) Operation(std::move(call));
  }

 private:
  static void Complete(void* owner, asio::detail::scheduler_operation* base,
                       const std::error_code& /*error*/, std::size_t /*bytes*/) {
    auto* self = static_cast<Operation*>(base);
    Call call(std::move(self->call_));
    self->~Operation();
    FreeFrameBlock(self, sizeof(Operation));
    if (owner != nullptr) {
      std::move(call)();
    }
  }

  Call call_;
};

}  // namespace queued_call

// Runs `call` on the thread of `context` (an io_context's) after what is queued there now, as a
// post from that thread would; destroys it unrun when the context goes away first.
template <typename Call>
void QueueCall(asio::execution_context& context, Call&& call) {
  using Operation = queued_call::Operation<std::decay_t<Call>>;
  asio::use_service<asio::detail::scheduler>(context).post_immediate_completion(
      Operation::Make(std::forward<Call>(call)), false);
}

}  // namespace dirserve::listener
