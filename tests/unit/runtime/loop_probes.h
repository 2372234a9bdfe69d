// What the loop tests watch a loop with: a run bounded by a watchdog (a fault
// that leaves the loop waiting shows as a failure, not a hang), and a queue
// entry that writes its name in a log, with what it does next.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/event_loop.h"
#include "runtime/runnable.h"

namespace dirserve::runtime::probes {

using Log = std::vector<std::string>;

// Run()s `loop` on this thread until something Stop()s it. False when nothing did within
// `bound` and the watchdog had to.
inline bool RunBounded(EventLoop& loop, std::chrono::seconds bound = std::chrono::seconds(30)) {
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false;
  std::atomic<bool> watchdog_stopped{false};
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!returned.wait_for(lock, bound, [&] { return done; })) {
      watchdog_stopped = true;
      loop.Stop();
    }
  });
  loop.Run();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  returned.notify_one();
  watchdog.join();
  return !watchdog_stopped;
}

// Logs `name` when run ("dropped " + name when the loop goes away with it queued), then calls
// `then`.
struct LogEntry : Runnable {
  LogEntry(Log& log, std::string name, std::function<void()> then = {})
      : Runnable(&Go), log(log), name(std::move(name)), then(std::move(then)) {}
  static void Go(Runnable& self, bool run) {
    auto& entry = static_cast<LogEntry&>(self);
    entry.log.push_back(run ? entry.name : "dropped " + entry.name);
    if (run && entry.then) {
      entry.then();
    }
  }
  Log& log;
  std::string name;
  std::function<void()> then;
};

}  // namespace dirserve::runtime::probes
