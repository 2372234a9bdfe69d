// PostedResume: a coroutine's way to let every handler queued on its thread run
// before it goes on, as `co_await asio::post(asio::use_awaitable)` does, at a
// fraction of the cost: the resumption is queued with the thread's scheduler
// directly, as one small operation, instead of passing through the type-erased
// executor, its work-tracking copies and the wrappers a post builds around the
// coroutine's handler. Queued where a post from this thread goes, so that it
// runs in the same order a post would.
//
// Reaches inside Asio's scheduler (its operation type and its queueing of
// completions): written for the version this project builds with, checked below.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/version.hpp>

#if ASIO_VERSION != 102201 || defined(ASIO_HAS_IO_URING_AS_DEFAULT)
#error "PostedResume is written against Asio 1.22.1's scheduler; review it for this version"
#endif

namespace dirserve::listener {

// For coroutines on an io_context (a worker's, or a test's).
asio::awaitable<void> PostedResume();

}  // namespace dirserve::listener
