// Micro benchmarks of reply-head assembly for the two commonest replies (a
// file reply and an error reply), and of the sent-field copy taken when the
// status is set. A replaced global operator new counts allocations, reported
// as the "allocs_per_op" counter.
#include <benchmark/benchmark.h>

#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "httpconn/date_cache.h"
#include "httpconn/header_map.h"
#include "httpconn/response_head.h"

namespace {

using dirserve::httpconn::AssembleHead;
using dirserve::httpconn::CurrentHttpDate;
using dirserve::httpconn::HeadAdditions;
using dirserve::httpconn::HeaderMap;
using dirserve::httpconn::HeadRequest;
using dirserve::httpconn::HeadState;
using dirserve::httpconn::PrepareHead;

HeaderMap FileReplyFields() {
  HeaderMap m;
  m.Set("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
  m.Set("Content-Type", "text/html; charset=utf-8");
  m.Set("Accept-Ranges", "bytes");
  m.Set("Content-Length", "5120");
  return m;
}

HeaderMap ErrorReplyFields() {
  HeaderMap m;
  m.Set("Content-Type", "text/plain; charset=utf-8");
  m.Set("X-Content-Type-Options", "nosniff");
  return m;
}

void RunHead(benchmark::State& state, const HeaderMap& fields, int status, std::int64_t declared,
             std::string_view piece) {
  HeadRequest request;
  HeaderMap sent = fields;
  std::string out;
  out.reserve(1024);
  long long before = dirserve::bench::allocations.load();
  for (auto _ : state) {
    HeadState head;
    head.status = status;
    head.handler_finished = true;
    head.declared_length = declared;
    HeadAdditions added;
    PrepareHead(request, sent, piece, head, added);
    out.clear();
    AssembleHead(request, sent, piece, CurrentHttpDate(), head, added, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(dirserve::bench::allocations.load() - before),
                         benchmark::Counter::kAvgIterations);
}

void BM_FileReplyHead(benchmark::State& state) {
  RunHead(state, FileReplyFields(), 200, 5120, "<html>");
}
BENCHMARK(BM_FileReplyHead);

void BM_ErrorReplyHead(benchmark::State& state) {
  RunHead(state, ErrorReplyFields(), 404, -1, "404 page not found\n");
}
BENCHMARK(BM_ErrorReplyHead);

// The copy of the handler fields that SetStatus takes, into a fresh map as in a new response.
void BM_SentFieldCopy(benchmark::State& state) {
  HeaderMap fields = FileReplyFields();
  long long before = dirserve::bench::allocations.load();
  for (auto _ : state) {
    HeaderMap sent = fields;
    benchmark::DoNotOptimize(sent.Entries().data());
  }
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(dirserve::bench::allocations.load() - before),
                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SentFieldCopy);

}  // namespace

BENCHMARK_MAIN();
