// The per-thread turn: the stamp counter, the queued end of the open turn and
// the releasers it calls.
#include "listener/worker_turn.h"

#include <utility>

#include <asio/post.hpp>

namespace dirserve::listener {

// The queued end of a turn. Run, it releases what the turn kept; dropped unrun, it only marks
// the turn closed, since the thread whose turn it was may be gone.
class WorkerTurn::End {
 public:
  End(WorkerTurn& turn, std::shared_ptr<std::atomic<bool>> open)
      : turn_(&turn), open_(std::move(open)) {}
  End(End&& other) noexcept : turn_(other.turn_), open_(std::move(other.open_)) {}
  End& operator=(End&&) = delete;
  End(const End&) = delete;
  End& operator=(const End&) = delete;
  ~End() {
    if (open_) {
      open_->store(false, std::memory_order_relaxed);
    }
  }

  void operator()() {
    open_.reset();
    turn_->Ended();
  }

 private:
  WorkerTurn* turn_;
  std::shared_ptr<std::atomic<bool>> open_;
};

WorkerTurn::WorkerTurn() : open_(std::make_shared<std::atomic<bool>>(false)) {}

WorkerTurn& WorkerTurn::Here() {
  thread_local WorkerTurn turn;
  return turn;
}

std::uint64_t WorkerTurn::Stamp(const asio::any_io_executor& executor) {
  if (!open_->load(std::memory_order_relaxed)) {
    open_->store(true, std::memory_order_relaxed);
    reads_this_turn_ = 0;
    asio::post(executor, End(*this, open_));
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
  open_->store(false, std::memory_order_relaxed);
  reads_this_turn_ = 0;
  ReleaseDescriptors();
}

}  // namespace dirserve::listener
