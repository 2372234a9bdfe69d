// RunTogether: threads released at once by a shared count of the ready ones.
#include "support/run_together.h"

#include <atomic>
#include <thread>
#include <vector>

namespace dirserve::testing {

void RunTogether(int threads, const std::function<void(int)>& body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> running;
  running.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      ++ready;
      // Spinning, not a condition variable: a wake-up would let the first
      // threads run ahead of the last.
      while (ready.load() < threads) {
      }
      body(t);
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
}

}  // namespace dirserve::testing
