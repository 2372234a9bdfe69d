// PostedResume: the queued resumption operation and the per-thread scheduler lookup.
#include "listener/posted_resume.h"

#include <cstddef>
#include <new>
#include <system_error>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/detail/scheduler.hpp>
#include <asio/detail/scheduler_operation.hpp>
#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <asio/use_awaitable.hpp>

#include "listener/frame_block_cache.h"

namespace dirserve::listener {
namespace {

// Holds the coroutine's handler until the scheduler runs the operation; a scheduler that goes
// away with it queued destroys it unrun (no owner), which destroys the coroutine with it.
template <typename Handler>
class ResumeOperation : public asio::detail::scheduler_operation {
 public:
  explicit ResumeOperation(Handler&& handler)
      : asio::detail::scheduler_operation(&Complete), handler_(std::move(handler)) {}

  static ResumeOperation* Make(Handler&& handler) {
    void* block = AllocateFrameBlock(sizeof(ResumeOperation), alignof(ResumeOperation));
    return new (block) ResumeOperation(std::move(handler));
  }

 private:
  static void Complete(void* owner, asio::detail::scheduler_operation* base,
                       const std::error_code& /*error*/, std::size_t /*bytes*/) {
    auto* self = static_cast<ResumeOperation*>(base);
    Handler handler(std::move(self->handler_));
    self->~ResumeOperation();
    FreeFrameBlock(self, sizeof(ResumeOperation));
    if (owner != nullptr) {
      std::move(handler)();
    }
  }

  Handler handler_;
};

struct InitiateResume {
  template <typename Handler>
  void operator()(Handler&& handler) const {
    auto executor = asio::get_associated_executor(handler);
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    asio::use_service<asio::detail::scheduler>(context).post_immediate_completion(
        ResumeOperation<std::decay_t<Handler>>::Make(std::forward<Handler>(handler)), false);
  }
};

}  // namespace

asio::awaitable<void> PostedResume() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(InitiateResume{},
                                                                      asio::use_awaitable);
}

}  // namespace dirserve::listener
