// WorkerTurn: the turns of one worker thread and a clock for the order of what
// happens on it. Lets a turn's requests share what one of them opened.
//
// The rule it serves: a request may be answered from a file that was opened on
// its thread after its own head bytes were read, because the server could have
// answered it at that moment. The clock makes "after" exact: every socket read
// that brings bytes and every open that may be shared takes a stamp from one
// per-thread counter, so a request whose last head read has a lower stamp than
// an open was read before that open began, whatever the reactor reported
// meanwhile. Bytes that arrive later are read later and stamped later, so no
// reactor poll within a turn can let them use an earlier open.
//
// A turn bounds how long shared things live. It opens with the first stamp
// after the previous one ended and queues its own end on the worker's
// loop then; that end runs after every entry queued before it and one look of
// the loop at epoll that does not wait, and always before the worker can block
// again (queued work keeps the loop from waiting). The turn's end releases
// what was kept for it; so does a shortage of descriptors, at once. A loop
// runs on one thread, so a turn and its end are on one thread.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/runnable.h"

namespace dirserve::runtime {

class WorkerTurn {
 public:
  // This thread's turn.
  static WorkerTurn& Here();

  WorkerTurn(const WorkerTurn&) = delete;
  WorkerTurn& operator=(const WorkerTurn&) = delete;

  // A point in this thread's order, later than every one taken before. Opens a turn when none
  // is open, queueing its end on the loop running on this thread (without a loop no turn opens).
  std::uint64_t Stamp();
  // Stamp() for bytes just read from a socket; counted in ReadsThisTurn().
  std::uint64_t StampRead();
  // Socket reads stamped in the open turn; 0 when none is open.
  std::uint32_t ReadsThisTurn() const { return reads_this_turn_; }

  // What the end of a turn and a shortage of descriptors release: `release(owner)` gives back
  // what `owner` keeps for the turn and returns whether it closed a descriptor.
  using ReleaseFn = bool (*)(void* owner);
  void OnRelease(ReleaseFn release, void* owner);
  void StopReleasing(void* owner);

  // Descriptors ran out: releases what is kept for the turn now. True when a descriptor was
  // closed, so that a retry may succeed.
  bool ReleaseDescriptors();

 private:
  WorkerTurn();
  // The queued end: run, it releases what the turn kept; dropped unrun (the loop went away), it
  // only closes the turn.
  static void End(Runnable& self, bool run);
  void Ended();

  struct Releaser {
    ReleaseFn release = nullptr;
    void* owner = nullptr;
  };
  struct EndEntry : Runnable {
    explicit EndEntry(WorkerTurn& t) : Runnable(&End), turn(t) {}
    WorkerTurn& turn;
  };
  std::uint64_t next_stamp_ = 1;
  std::uint32_t reads_this_turn_ = 0;
  bool open_ = false;
  EndEntry end_{*this};
  std::array<Releaser, 4> releasers_{};  // room to spare: a full array would keep things silently
};

}  // namespace dirserve::runtime
