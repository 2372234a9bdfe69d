// Detached roots: queued to start, resident on their loop while they live,
// gone by themselves when they end.
#include "runtime/spawn.h"

namespace dirserve::runtime {
namespace {

Detached RunDetached(Task<void> task) { co_await std::move(task); }

}  // namespace

void Detached::promise_type::Start(Runnable& self, bool run) {
  if (run) {
    Handle::from_promise(static_cast<promise_type&>(self)).resume();
  }
}

void Detached::promise_type::Abandon(Resident& self) {
  auto& promise = static_cast<promise_type&>(self);
  promise.loop = nullptr;  // released already
  Handle::from_promise(promise).destroy();
}

void Spawn(EventLoop& loop, Detached task) {
  auto& promise = task.handle_.promise();
  promise.loop = &loop;
  loop.Adopt(promise);
  loop.Post(promise);
  task.handle_ = {};
}

void SpawnNow(EventLoop& loop, Detached task) {
  Detached::Handle handle = std::exchange(task.handle_, {});
  handle.promise().loop = &loop;
  loop.Adopt(handle.promise());
  handle.resume();
}

void Spawn(EventLoop& loop, Task<void> task) { Spawn(loop, RunDetached(std::move(task))); }

void SpawnNow(EventLoop& loop, Task<void> task) { SpawnNow(loop, RunDetached(std::move(task))); }

}  // namespace dirserve::runtime
