// Counting allocations in a micro benchmark: the replaced global operator new
// below counts every allocation of the process, and CountAllocations reports
// the count per iteration as the "allocs_per_call" counter. Include this from
// exactly one file of a benchmark executable.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace dirserve::bench {

inline std::atomic<long long> allocations{0};

// Runs `call` once per iteration and reports allocations per call.
template <typename Call>
void CountAllocations(benchmark::State& state, Call call) {
  const long long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
  }
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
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
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#pragma GCC diagnostic pop
