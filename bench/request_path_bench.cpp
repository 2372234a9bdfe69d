// Micro benchmarks of the per-request path work: the canonical check that
// every request passes (it must not allocate), the mapping onto the root, and
// rendering a listing. A replaced global operator new counts allocations,
// reported as the "allocs_per_call" counter.
#include <benchmark/benchmark.h>

#include "allocation_counter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "staticsite/canonical_path.h"
#include "staticsite/directory_listing.h"
#include "staticsite/document_root.h"

namespace {

using namespace dirserve::staticsite;

using dirserve::bench::CountAllocations;

void BM_IsCanonicalPath(benchmark::State& state, std::string_view path) {
  CountAllocations(state, [path] { return IsCanonicalPath(path); });
}
BENCHMARK_CAPTURE(BM_IsCanonicalPath, small_file, std::string_view("/static/css/site.css"));
BENCHMARK_CAPTURE(BM_IsCanonicalPath, directory, std::string_view("/docs/api/"));
BENCHMARK_CAPTURE(BM_IsCanonicalPath, not_canonical, std::string_view("/docs/./api//x"));

// Only non-canonical requests pay for this.
void BM_CanonicalPath(benchmark::State& state) {
  CountAllocations(state, [] { return CanonicalPath("/docs/./api//../x/y/"); });
}
BENCHMARK(BM_CanonicalPath);

void BM_FileSystemPath(benchmark::State& state) {
  static const DocumentRoot root("/srv/site");
  CountAllocations(state, [] { return root.FileSystemPath("/static/css/site.css"); });
}
BENCHMARK(BM_FileSystemPath);

void BM_RenderListing(benchmark::State& state) {
  std::vector<ListingEntry> entries;
  for (int i = 0; i < state.range(0); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file %05d.txt", (i * 7919) % 100000);
    entries.push_back({name, i % 10 == 0});
  }
  CountAllocations(state, [&entries] {
    std::vector<ListingEntry> copy = entries;
    SortListingEntries(copy);
    return RenderDirectoryListing(copy).size();
  });
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RenderListing)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
