// Worker threads, their start and stop, and the rare hand-off of a socket
// that the owning thread accepted during a back-off.
#include "listener/workers.h"

#include <sched.h>

#include <optional>
#include <system_error>

#include "listener/worker_count.h"

namespace dirserve::listener {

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

Workers::Workers(int listen_fd, AcceptCoordinator& coordinator,
                 const ConnectionCallback& on_connection, std::size_t count) {
  const bool fit_to_limit = count == 0;
  if (count == 0) {
    count = UsableCpuCount();
  }
  if (count == 0) {
    count = 1;
  }
  // What one worker takes is measured on the first rather than assumed.
  const std::optional<std::size_t> in_use_before =
      fit_to_limit ? OpenDescriptorCount() : std::nullopt;
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      // The loop's descriptors are made here, where running out of them is reported.
      auto worker = std::make_unique<Worker>();
      worker->acceptor.emplace(worker->loop, listen_fd, coordinator, on_connection);
      if (i == 0 && in_use_before) {
        // Measured before the worker's thread can take a connection.
        count = FitToDescriptorLimit(count, *in_use_before);
      }
      worker->loop.PostFromAnyThread([acceptor = &*worker->acceptor] { acceptor->Accept(); });
      worker->acceptor->CountIn(&worker->held);
      worker->acceptor->PlaceWith([this, i](int fd) { Place(i, fd); });
      // In the reserved room, so the workers already running see the ones before it unmoved.
      workers_.push_back(std::move(worker));
      Worker& started = *workers_.back();
      try {
        started.thread = std::thread([loop = &started.loop, held = &started.held] {
          runtime::BindConnectionCount(held);
          loop->Run();
          // What the loop still holds is freed on its own thread, whose stores it came from.
          loop->Abandon();
        });
      } catch (const std::system_error&) {
        workers_.pop_back();
        throw;
      }
      running_.store(workers_.size(), std::memory_order_release);
    } catch (const std::system_error&) {
      // Out of descriptors or threads: serve with the workers there are, as
      // long as there is one.
      if (workers_.empty()) {
        throw;
      }
      break;
    }
  }
}

Workers::~Workers() {
  for (auto& worker : workers_) {
    worker->loop.Stop();
  }
  for (auto& worker : workers_) {
    worker->thread.join();
    worker->acceptor.reset();
  }
}

void Workers::HandOff(int fd) {
  Worker& worker = *workers_[next_hand_off_];
  next_hand_off_ = next_hand_off_ + 1 == workers_.size() ? 0 : next_hand_off_ + 1;
  worker.held.fetch_add(1, std::memory_order_relaxed);
  worker.loop.PostFromAnyThread([fd, acceptor = &*worker.acceptor] { acceptor->ServeCounted(fd); });
}

void Workers::Place(std::size_t from, int fd) {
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
  Worker& worker = *workers_[mine > fewest_held + slack ? fewest : from];
  worker.held.fetch_add(1, std::memory_order_relaxed);
  if (&worker == workers_[from].get()) {
    worker.acceptor->ServeCounted(fd);
    return;
  }
  worker.loop.PostFromAnyThread([fd, acceptor = &*worker.acceptor] { acceptor->ServeCounted(fd); });
}

void Workers::ResumeAccepting() {
  for (auto& worker : workers_) {
    worker->loop.PostFromAnyThread([acceptor = &*worker->acceptor] { acceptor->Accept(); });
  }
}

}  // namespace dirserve::listener
