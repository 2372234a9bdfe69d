// The worker-count rule: one worker per core while a quarter of the soft
// descriptor limit stays free for connections, never fewer than one.
#include <gtest/gtest.h>

#include <optional>

#include "runtime/worker_count.h"

namespace dirserve::runtime {
namespace {

TEST(WorkerCountWithin, LeavesAQuarterOfTheLimitForConnections) {
  struct Case {
    std::size_t cores;
    std::optional<std::uint64_t> soft_limit;
    std::size_t in_use;
    std::size_t per_worker;
    std::size_t expected;
  };
  const Case cases[] = {
      // 15 cores, 5 descriptors before the workers (standard three, listening
      // socket, accept wake-up), 3 per worker.
      {15, 32, 5, 3, 6},  // 5 + 18 = 23, 9 free of the 8 kept
      {15, 64, 5, 3, 14}, {15, 1024, 5, 3, 15}, {15, std::nullopt, 5, 3, 15},  // unlimited
      {2, 32, 5, 3, 2},   {2, 11, 5, 3, 1},  // 5 + 2 * 3 = 11 would leave nothing
      {2, 14, 5, 3, 1},                      // 5 + 6 + 4 kept = 15 > 14
      {4, 20, 5, 3, 3},                      // 5 + 9 + 5 kept = 19
      {4, 19, 5, 3, 3},                      // exactly a quarter (rounded up) left
      {4, 18, 5, 3, 2},   {1, 32, 5, 3, 1},     {0, 32, 5, 3, 1},  // no core count known
      {15, 9, 5, 3, 1},    // not even one leaves a quarter: one all the same
      {15, 4, 5, 3, 1},    // more in use than the limit
      {15, 32, 5, 0, 15},  // nothing measured per worker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.cores << " cores, limit " << (c.soft_limit ? *c.soft_limit : 0) << ", in use "
                 << c.in_use << ", " << c.per_worker << " per worker");
    EXPECT_EQ(WorkerCountWithin(c.cores, c.soft_limit, c.in_use, c.per_worker), c.expected);
  }
}

}  // namespace
}  // namespace dirserve::runtime
