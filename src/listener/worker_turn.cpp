// The per-thread turn: the stamp counter, the queued end of the open turn and
// the releasers it calls.
#include "listener/worker_turn.h"

#include <utility>

#include <asio/execution/context.hpp>
#include <asio/query.hpp>

#include "listener/posted_resume.h"

namespace dirserve::listener {

struct WorkerTurn::OpenFlag {
  std::atomic<bool> open{false};
  std::atomic<std::uint32_t> holders{1};

  OpenFlag* Hold() {
    holders.fetch_add(1, std::memory_order_relaxed);
    return this;
  }
  static void Drop(OpenFlag* flag) {
    if (flag != nullptr && flag->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete flag;
    }
  }
};

// The queued end of a turn. Run, it releases what the turn kept; dropped unrun, it only marks
// the turn closed, since the thread whose turn it was may be gone.
class WorkerTurn::End {
 public:
  explicit End(WorkerTurn& turn) : turn_(&turn), open_(turn.open_->Hold()) {}
  End(End&& other) noexcept : turn_(other.turn_), open_(std::exchange(other.open_, nullptr)) {}
  End& operator=(End&&) = delete;
  End(const End&) = delete;
  End& operator=(const End&) = delete;
  ~End() {
    if (open_ != nullptr) {
      open_->open.store(false, std::memory_order_relaxed);
      OpenFlag::Drop(open_);
    }
  }

  void operator()() {
    OpenFlag::Drop(std::exchange(open_, nullptr));
    turn_->Ended();
  }

 private:
  WorkerTurn* turn_;
  OpenFlag* open_;
};

WorkerTurn::WorkerTurn() : open_(new OpenFlag) {}

WorkerTurn::~WorkerTurn() { OpenFlag::Drop(open_); }

WorkerTurn& WorkerTurn::Here() {
  thread_local WorkerTurn turn;
  return turn;
}

std::uint64_t WorkerTurn::Stamp(const asio::any_io_executor& executor) {
  if (!open_->open.load(std::memory_order_relaxed)) {
    open_->open.store(true, std::memory_order_relaxed);
    reads_this_turn_ = 0;
    QueueCall(asio::query(executor, asio::execution::context), End(*this));
  }
  return next_stamp_++;
}

std::uint64_t WorkerTurn::StampRead(const asio::any_io_executor& executor) {
  const std::uint64_t stamp = Stamp(executor);
  ++reads_this_turn_;
  return stamp;
}

void WorkerTurn::OnRelease(ReleaseFn release, void* owner) {
  for (Releaser& r : releasers_) {
    if (r.release == nullptr) {
      r = Releaser{release, owner};
      return;
    }
  }
}

void WorkerTurn::StopReleasing(void* owner) {
  for (Releaser& r : releasers_) {
    if (r.owner == owner) {
      r = Releaser{};
    }
  }
}

bool WorkerTurn::ReleaseDescriptors() {
  bool closed = false;
  for (const Releaser& r : releasers_) {
    if (r.release != nullptr && r.release(r.owner)) {
      closed = true;
    }
  }
  return closed;
}

void WorkerTurn::Ended() {
  open_->open.store(false, std::memory_order_relaxed);
  reads_this_turn_ = 0;
  ReleaseDescriptors();
}

}  // namespace dirserve::listener
