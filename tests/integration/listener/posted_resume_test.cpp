// PostedResume: a coroutine goes on after the handlers queued before it and before those queued
// after it, like a post; contexts made one after another in the same place each get their own.
#include "listener/posted_resume.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace dirserve::listener {
namespace {

// The order in which a coroutine and plain handlers posted around its yields run, the yields
// being PostedResume or else asio::post.
std::string RunOrder(bool posted_resume) {
  asio::io_context context(1);
  std::string order;
  auto yield = [&]() -> asio::awaitable<void> {
    if (posted_resume) {
      co_await PostedResume();
    } else {
      co_await asio::post(asio::use_awaitable);
    }
  };
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        asio::post(context, [&] { order += "a"; });
        co_await yield();
        order += "c";
        asio::post(context, [&] { order += "e"; });
        co_await yield();
        order += "f";
      },
      asio::detached);
  asio::post(context, [&] { order += "b"; });
  asio::post(context, [&] { order += "d"; });
  context.run();
  return order;
}

TEST(PostedResume, GoesOnWhereAPostWouldInTheQueue) {
  // The coroutine's start is queued first, b and d behind it; a yield goes behind what is
  // queued by then.
  EXPECT_EQ(RunOrder(false), "bdacef");
  EXPECT_EQ(RunOrder(true), "bdacef");
}

TEST(PostedResume, EachContextMadeInTheSamePlaceQueuesWithItsOwnScheduler) {
  // The same storage each round, so a context has the address of the one before it.
  alignas(asio::io_context) unsigned char storage[sizeof(asio::io_context)];
  for (int round = 0; round < 3; ++round) {
    auto* context = new (storage) asio::io_context(1);
    int resumed = 0;
    asio::co_spawn(
        *context,
        [&]() -> asio::awaitable<void> {
          co_await PostedResume();
          ++resumed;
        },
        asio::detached);
    context->run();
    EXPECT_EQ(resumed, 1) << round;
    context->~io_context();
  }
}

TEST(PostedResume, AContextDestroyedWithTheResumptionQueuedDestroysTheCoroutine) {
  bool destroyed = false;
  struct Mark {
    bool* flag;
    ~Mark() { *flag = true; }
  };
  {
    asio::io_context context(1);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          Mark mark{&destroyed};
          co_await PostedResume();
          ADD_FAILURE() << "resumed after the context stopped";
        },
        asio::detached);
    context.run_one();  // starts the coroutine, which queues its resumption
  }
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace dirserve::listener
