// Parsing a typical browser request head (about 500 bytes, 10 fields): time per parse and heap
// allocations per parse, counted by a replaced global operator new.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "httpconn/request_head_parser.h"

// The counting operator new below hands out malloc memory that operator delete frees; g++ sees
// new and free meet once inlined and warns although they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::size_t> g_allocations{0};

constexpr std::string_view kBrowserHead =
    "GET /docs/guide/index.html?lang=en HTTP/1.1\r\n"
    "Host: files.example.test:8000\r\n"
    "Connection: keep-alive\r\n"
    "sec-ch-ua: \"Chromium\";v=\"124\", \"Google Chrome\";v=\"124\", \"Not-A.Brand\";v=\"99\"\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
    "*/*;q=0.8\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n"
    "If-Modified-Since: Tue, 14 May 2024 08:12:31 GMT\r\n"
    "\r\n";

using dirserve::httpconn::HeadStatus;
using dirserve::httpconn::ParsedRequest;
using dirserve::httpconn::RequestHeadParser;

// One Feed call with the whole head, as when it arrives in one read.
void BM_ParseBrowserHead(benchmark::State& state) {
  RequestHeadParser parser;
  std::size_t allocations = 0;
  for (auto _ : state) {
    parser.Reset(false);
    std::size_t before = g_allocations.load(std::memory_order_relaxed);
    parser.Feed(kBrowserHead);
    if (parser.Status() != HeadStatus::kComplete) state.SkipWithError("head not complete");
    ParsedRequest request = parser.TakeRequest();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(request);
  }
  state.counters["allocs_per_parse"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = static_cast<double>(kBrowserHead.size());
}
BENCHMARK(BM_ParseBrowserHead);

// The same head arriving in 64-byte pieces.
void BM_ParseBrowserHeadInPieces(benchmark::State& state) {
  RequestHeadParser parser;
  std::size_t allocations = 0;
  for (auto _ : state) {
    parser.Reset(false);
    std::size_t before = g_allocations.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < kBrowserHead.size(); i += 64)
      parser.Feed(kBrowserHead.substr(i, 64));
    ParsedRequest request = parser.TakeRequest();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(request);
  }
  state.counters["allocs_per_parse"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ParseBrowserHeadInPieces);

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
