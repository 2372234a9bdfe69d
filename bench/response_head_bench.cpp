// Micro benchmarks of reply-head assembly for the two commonest replies (a
// file reply and an error reply), written into a fixed buffer as into the
// output buffer. A replaced global operator new counts allocations, reported
// as the "allocs_per_op" counter.
#include <benchmark/benchmark.h>

#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "httpconn/date_cache.h"
#include "httpconn/response_fields.h"
#include "httpconn/response_head.h"

namespace {

using dirserve::httpconn::CurrentHttpDate;
using dirserve::httpconn::FinishHeadRules;
using dirserve::httpconn::HeadAdditions;
using dirserve::httpconn::HeadRequest;
using dirserve::httpconn::HeadState;
using dirserve::httpconn::PrepareHead;
using dirserve::httpconn::ResponseFields;
using dirserve::httpconn::WriteHead;

// Both field builders run once per benchmark, before the timed loop, so building the fields is
// neither timed nor counted.
ResponseFields FileReplyFields() {
  ResponseFields m;
  m.Set("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
  m.Set("Content-Type", "text/html; charset=utf-8");
  m.Set("Accept-Ranges", "bytes");
  m.SetContentLength(5120);
  return m;
}

ResponseFields ErrorReplyFields() {
  ResponseFields m;
  m.Set("Content-Type", "text/plain; charset=utf-8");
  m.Set("X-Content-Type-Options", "nosniff");
  return m;
}

// Runs the three head steps in their order for one kind of reply: PrepareHead, then
// FinishHeadRules, then WriteHead, which gets the same head and additions the first two worked on.
void RunHead(benchmark::State& state, const ResponseFields& fields, int status,
             std::int64_t declared, std::string_view piece) {
  HeadRequest request;
  ResponseFields sent = fields;
  char out[1024];
  // Read after the copy into sent, so that copy's allocations stay out of the difference.
  long long before = dirserve::bench::allocations.load();
  for (auto _ : state) {
    // State and additions start fresh in each iteration, so nothing from one reply carries over
    // into the next.
    HeadState head;
    head.status = status;
    head.handler_finished = true;
    head.declared_length = declared;
    HeadAdditions added;
    PrepareHead(request, sent, piece, head, added);
    FinishHeadRules(request, sent, piece, CurrentHttpDate(), head, added);
    // Keeps the result and the written bytes observable; otherwise the optimizer could drop the
    // work being measured.
    benchmark::DoNotOptimize(WriteHead(request, sent, head, added, out));
    benchmark::DoNotOptimize(out);
  }
  // kAvgIterations divides the difference by the iteration count: 2000 allocations over 1000
  // iterations show as 2.
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(dirserve::bench::allocations.load() - before),
                         benchmark::Counter::kAvgIterations);
}

void BM_FileReplyHead(benchmark::State& state) {
  // The declared length repeats the 5120 set in FileReplyFields; the piece is just the first bytes
  // of such a body.
  RunHead(state, FileReplyFields(), 200, 5120, "<html>");
}
BENCHMARK(BM_FileReplyHead);

void BM_ErrorReplyHead(benchmark::State& state) {
  // ErrorReplyFields sets no Content-Length, so the declared length is -1 and the 19-byte piece is
  // the whole text.
  RunHead(state, ErrorReplyFields(), 404, -1, "404 page not found\n");
}
BENCHMARK(BM_ErrorReplyHead);

}  // namespace

BENCHMARK_MAIN();
