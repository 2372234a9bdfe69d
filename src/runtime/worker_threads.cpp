// Worker threads: their count, their start and stop, and where a connection goes.
#include "runtime/worker_threads.h"

#include <sched.h>

#include <optional>
#include <system_error>

#include "runtime/worker_count.h"

namespace dirserve::runtime {

// The hardware threads this process may run on: a server pinned to a few
// cores (taskset, cpusets) gets as many workers as it has cores.
std::size_t UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) {
      return static_cast<std::size_t>(n);
    }
  }
  return std::thread::hardware_concurrency();
}

namespace {

// The worker count once the first worker is set up, `in_use_before` having been
// open before it. No descriptor left to count with: no second worker fits either.
std::size_t FitToDescriptorLimit(std::size_t cores, std::size_t in_use_before) {
  const std::optional<std::size_t> in_use_after = OpenDescriptorCount();
  if (!in_use_after) {
    return 1;
  }
  const std::size_t per_worker = *in_use_after > in_use_before ? *in_use_after - in_use_before : 0;
  return WorkerCountWithin(cores, SoftDescriptorLimit(), in_use_before, per_worker);
}

}  // namespace

WorkerThreads::WorkerThreads(std::size_t count, const SetUp& set_up, const Undo& undo) {
  const bool fit_to_limit = count == 0;
  if (count == 0) {
    count = UsableCpuCount();
  }
  if (count == 0) {
    count = 1;
  }
  const std::optional<std::size_t> in_use_before =
      fit_to_limit ? OpenDescriptorCount() : std::nullopt;
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      // The loop's descriptors are made here, where running out of them is reported.
      auto worker = std::make_unique<Worker>();
      set_up(i, worker->loop);
      if (i == 0 && in_use_before) {
        // Measured before the worker's thread can take a connection.
        count = FitToDescriptorLimit(count, *in_use_before);
      }
      // In the reserved room, so the workers already running see the ones before it unmoved.
      workers_.push_back(std::move(worker));
      Worker& started = *workers_.back();
      try {
        started.thread = std::thread([loop = &started.loop, held = &started.held] {
          BindConnectionCount(held);
          loop->Run();
          // What the loop still holds is freed on its own thread, whose stores it came from.
          loop->Abandon();
        });
      } catch (const std::system_error&) {
        undo(i);
        workers_.pop_back();
        throw;
      }
      running_.store(workers_.size(), std::memory_order_release);
    } catch (const std::system_error&) {
      // Out of descriptors or threads: serve with the workers there are, as long as there is
      // one.
      if (workers_.empty()) {
        throw;
      }
      break;
    }
  }
}

void WorkerThreads::Stop() {
  for (auto& worker : workers_) {
    worker->loop.Stop();
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) {
      worker->thread.join();
    }
  }
}

std::size_t WorkerThreads::Place(std::size_t from) {
  // Giving a connection away costs a wake-up of the other worker, so a worker keeps what it
  // accepts unless it holds clearly more than the one holding the fewest: connections that
  // arrive together (all taken by whichever worker woke first) spread out, while steady
  // arrivals, which the workers take in turn anyway, stay where they were accepted.
  const long mine = workers_[from]->held.load(std::memory_order_relaxed);
  std::size_t fewest = from;
  long fewest_held = mine;
  const std::size_t running = running_.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < running; ++i) {
    const long held = workers_[i]->held.load(std::memory_order_relaxed);
    if (held < fewest_held) {
      fewest = i;
      fewest_held = held;
    }
  }
  const long slack = mine / 4 > 2 ? mine / 4 : 2;
  const std::size_t chosen = mine > fewest_held + slack ? fewest : from;
  workers_[chosen]->held.fetch_add(1, std::memory_order_relaxed);
  return chosen;
}

std::size_t WorkerThreads::NextInTurn() {
  const std::size_t chosen = next_in_turn_;
  next_in_turn_ = next_in_turn_ + 1 == workers_.size() ? 0 : next_in_turn_ + 1;
  workers_[chosen]->held.fetch_add(1, std::memory_order_relaxed);
  return chosen;
}

}  // namespace dirserve::runtime
