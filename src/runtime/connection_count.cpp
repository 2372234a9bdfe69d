// The thread's binding to its worker's connection count.
#include "runtime/connection_count.h"

namespace dirserve::runtime {
namespace {

constinit thread_local ConnectionCount* bound_count = nullptr;

}  // namespace

void BindConnectionCount(ConnectionCount* count) { bound_count = count; }

void CountConnectionEnded() {
  if (bound_count != nullptr) {
    bound_count->fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace dirserve::runtime
