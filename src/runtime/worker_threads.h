// WorkerThreads: the worker threads, one event loop each, one per core the
// process may run on, as many as leave descriptors for connections. Each keeps
// the count of the connections it holds, so that one that accepts a connection
// can give it to a worker that holds clearly fewer; either way a connection
// lives its whole life on one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/connection_count.h"
#include "runtime/event_loop.h"

namespace dirserve::runtime {

class WorkerThreads {
 public:
  // Sets up worker `index` on the constructing thread before its own thread starts (what its
  // loop watches, what it runs first); throws std::system_error when it cannot.
  using SetUp = std::function<void(std::size_t index, EventLoop& loop)>;
  // Undoes SetUp for worker `index` whose thread could not start, before its loop goes.
  using Undo = std::function<void(std::size_t index)>;

  // `count` 0 means one per core this process may use, as many of them as leave a quarter of
  // the soft descriptor limit free for connections (what one worker takes is measured on the
  // first), at least one. Fewer start when descriptors or threads run out; throws
  // std::system_error when not even one can.
  WorkerThreads(std::size_t count, const SetUp& set_up, const Undo& undo);
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() { Stop(); }

  // Stops every loop and joins its thread; what a loop still held is freed on its own thread.
  void Stop();

  std::size_t Count() const { return workers_.size(); }
  EventLoop& Loop(std::size_t index) { return workers_[index]->loop; }
  ConnectionCount& Held(std::size_t index) { return workers_[index]->held; }

  // The worker to serve a connection that worker `from` accepted: `from` itself, unless it holds
  // clearly more than the one holding the fewest, which then gets it. Counts it with the worker
  // chosen.
  std::size_t Place(std::size_t from);
  // The worker to serve a connection accepted off the workers, in turn; counted with it.
  std::size_t NextInTurn();

 private:
  struct Worker {
    EventLoop loop;  // one thread runs it; others reach it only through its posted calls
    ConnectionCount held{0};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> running_{0};  // the workers whose threads run, in workers_ order
  std::size_t next_in_turn_ = 0;
};

// The hardware threads this process may run on.
std::size_t UsableCpuCount();

}  // namespace dirserve::runtime
