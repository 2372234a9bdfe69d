// Counting allocations in a micro benchmark: the replaced global operator new
// and aligned_alloc below count every allocation of the process, and
// CountAllocations reports
// the count per iteration as the "allocs_per_call" counter. Include this from
// exactly one file of a benchmark executable.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace dirserve::bench {

inline std::atomic<long long> allocations{0};
// Those of them made by aligned_alloc (over-aligned blocks).
inline std::atomic<long long> aligned_allocations{0};

// The counts so far; Report sets the counters from the counts since `before`.
struct AllocationCounts {
  long long all = allocations.load();
  long long aligned = aligned_allocations.load();

  void Report(benchmark::State& state) const {
    const auto per_call = [&](long long n) {
      return benchmark::Counter(static_cast<double>(n) / static_cast<double>(state.iterations()));
    };
    state.counters["allocs_per_call"] = per_call(allocations.load() - all);
    state.counters["aligned_per_call"] = per_call(aligned_allocations.load() - aligned);
  }
};

// Runs `call` once per iteration and reports allocations per call.
template <typename Call>
void CountAllocations(benchmark::State& state, Call call) {
  const AllocationCounts before;
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
  }
  before.Report(state);
}

}  // namespace dirserve::bench

// The replacements pair malloc with free; once inlined, g++ would mistake the
// free for a mismatch with the new-expression.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  dirserve::bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  dirserve::bench::allocations.fetch_add(1, std::memory_order_relaxed);
  dirserve::bench::aligned_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  return posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) == 0
             ? p
             : nullptr;
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#pragma GCC diagnostic pop
