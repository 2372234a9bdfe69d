// Micro benchmarks of the extension lookup and of sniffing. Both must not
// allocate: a replaced global operator new counts allocations, reported as
// the "allocs_per_call" counter.
#include <benchmark/benchmark.h>

#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "mediatypes/media_type_table.h"
#include "mediatypes/sniff_content_type.h"

namespace {

using dirserve::mediatypes::SniffContentType;
using dirserve::mediatypes::TypeForExtension;

template <typename Call>
void CountAllocations(benchmark::State& state, Call call) {
  call();  // the first lookup fills the table; keep it out of the count
  dirserve::bench::CountAllocations(state, call);
}

void BM_TypeForExtension(benchmark::State& state, std::string_view extension) {
  CountAllocations(state, [extension] { return TypeForExtension(extension); });
}
BENCHMARK_CAPTURE(BM_TypeForExtension, exact, std::string_view(".html"));
BENCHMARK_CAPTURE(BM_TypeForExtension, lower_case, std::string_view(".HTML"));
BENCHMARK_CAPTURE(BM_TypeForExtension, ten_bytes_upper, std::string_view(".ABCDEFGHI"));
BENCHMARK_CAPTURE(BM_TypeForExtension, unknown, std::string_view(".nosuchext"));
// A non-ASCII extension is lower-cased into a string; past the small-string
// size that allocates, which also shows that the counter counts.
BENCHMARK_CAPTURE(BM_TypeForExtension, non_ascii_short, std::string_view(".\xC3\x89T\xC3\x89"));
BENCHMARK_CAPTURE(
    BM_TypeForExtension, non_ascii_long,
    std::string_view(".\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89"));

void BM_SniffContentType(benchmark::State& state, std::string content) {
  CountAllocations(state, [&content] { return SniffContentType(content); });
}
BENCHMARK_CAPTURE(BM_SniffContentType, html, std::string("  <!DOCTYPE html><html>"));
BENCHMARK_CAPTURE(BM_SniffContentType, png, std::string("\x89PNG\r\n\x1a\n", 8));
BENCHMARK_CAPTURE(BM_SniffContentType, text_512, std::string(4096, 'a'));
BENCHMARK_CAPTURE(BM_SniffContentType, binary_512, std::string(600, '\x02'));

}  // namespace

BENCHMARK_MAIN();
