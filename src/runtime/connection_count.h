// The connections a worker holds: counted from the moment a worker is chosen
// for a connection until the connection ends, so that a worker that accepts
// one can give it to a worker that holds clearly fewer. The count is the
// worker's; its thread is bound to it, and the connection, which knows
// when a connection ends, reports the end on the connection's thread.
#pragma once

#include <atomic>

namespace dirserve::runtime {

using ConnectionCount = std::atomic<long>;

// Binds the calling thread (a worker's) to `count` for the rest of its life.
void BindConnectionCount(ConnectionCount* count);
// A connection of the calling thread ended; nothing on a thread bound to no count.
void CountConnectionEnded();

}  // namespace dirserve::runtime
