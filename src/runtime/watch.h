// Watch: a descriptor registered with one loop's epoll for the rest of its
// life, edge-triggered, for input, output and the peer's end at once; it is
// never armed again. What makes a lost edge impossible is the rule for
// waiting: a wait starts only right after the call it waits for (a read, a
// send, an accept) returned EAGAIN, in the same run of the loop, so every
// byte, end of stream or reset that arrives later makes an edge the loop will
// report. An edge reported while nobody waits was for bytes that a read
// before the next wait takes, or finds.
//
// Closing the descriptor ends the registration; a descriptor that stays open
// (the listening socket, which every worker registers) is Unregister()ed.
// The epoll entry points at the Watch: it does not move while registered.
#pragma once

#include <cstdint>

#include "runtime/event_loop.h"
#include "runtime/runnable.h"

namespace dirserve::runtime {

class Watch {
 public:
  Watch() = default;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Registers the open descriptor `fd` with `loop`; false (nothing registered) when epoll
  // refuses it. `exclusive`: a readable edge wakes one of the loops that registered `fd` this
  // way, not all (where the kernel knows this; a plain registration otherwise).
  bool Register(EventLoop& loop, int fd, bool exclusive = false);
  bool Registered() const { return loop_ != nullptr; }
  // Removes the registration of a descriptor that stays open. Waits in progress are dropped.
  void Unregister();
  // The descriptor was closed: the registration went with it.
  void Closed();

  // Queues `r` on the loop once the descriptor is readable (or at its end, or failed). Only
  // right after a read returned EAGAIN; one wait each way at a time.
  void WaitReadable(Runnable& r) { reader_ = &r; }
  // The same for writing, right after a send returned EAGAIN.
  void WaitWritable(Runnable& r) { writer_ = &r; }
  // Whether `r` still waits here (rather than being queued or done).
  bool Waiting(const Runnable& r) const { return reader_ == &r || writer_ == &r; }

  // From the loop: epoll reported `events` for the descriptor.
  void Report(std::uint32_t events);

 private:
  EventLoop* loop_ = nullptr;
  Runnable* reader_ = nullptr;
  Runnable* writer_ = nullptr;
  int fd_ = -1;
};

}  // namespace dirserve::runtime
