// The per-thread turn: the stamp counter, the queued end of the open turn and
// the releasers it calls.
#include "runtime/worker_turn.h"

#include "runtime/event_loop.h"

namespace dirserve::runtime {

WorkerTurn::WorkerTurn() = default;

WorkerTurn& WorkerTurn::Here() {
  thread_local WorkerTurn turn;
  return turn;
}

std::uint64_t WorkerTurn::Stamp() {
  if (!open_) {
    // Reset here too, so the count starts at zero with the turn's first stamp.
    reads_this_turn_ = 0;
    if (EventLoop* loop = EventLoop::Current()) {
      open_ = true;
      loop->Post(end_);
    }
  }
  return next_stamp_++;
}

std::uint64_t WorkerTurn::StampRead() {
  // Stamp() comes first because opening a turn zeroes the count; incrementing before it would lose
  // the turn's first read.
  const std::uint64_t stamp = Stamp();
  ++reads_this_turn_;
  return stamp;
}

void WorkerTurn::End(Runnable& self, bool run) {
  WorkerTurn& turn = static_cast<EndEntry&>(self).turn;
  if (run) {
    turn.Ended();
  } else {
    // Clearing open_ lets a later Stamp() queue end_ again; the releasers are not called on this
    // path.
    turn.open_ = false;
    turn.reads_this_turn_ = 0;
  }
}

void WorkerTurn::OnRelease(ReleaseFn release, void* owner) {
  for (Releaser& r : releasers_) {
    // Takes the first free slot, including one StopReleasing() emptied, so releasers may run in
    // another order than they were registered.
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
      // No early return: every registered releaser runs even after one has closed a descriptor.
      closed = true;
    }
  }
  return closed;
}

void WorkerTurn::Ended() {
  open_ = false;
  reads_this_turn_ = 0;
  ReleaseDescriptors();
}

}  // namespace dirserve::runtime
