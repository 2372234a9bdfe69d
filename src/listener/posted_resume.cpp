// PostedResume: the coroutine's handler queued as a call on its own context.
#include "listener/posted_resume.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <asio/use_awaitable.hpp>

namespace dirserve::listener {
namespace {

// Passed by async_initiate the handler that resumes the coroutine; the handler's associated
// executor leads to the context whose scheduler QueueCall queues it on.
struct InitiateResume {
  template <typename Handler>
  void operator()(Handler&& handler) const {
    auto executor = asio::get_associated_executor(handler);
    QueueCall(asio::query(executor, asio::execution::context), std::forward<Handler>(handler));
  }
};

}  // namespace

asio::awaitable<void> PostedResume() {
  // The void() signature has no error code, so the await yields no value and completion reports no
  // failure.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(InitiateResume{},
                                                                      asio::use_awaitable);
}

}  // namespace dirserve::listener
