// The connection buffers' pool: a block taken again is whole, and with AddressSanitizer a touch
// of a block given back is reported like the heap's use after free.
#include "httpconn/pooled_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/memory_poisoning.h"

namespace dirserve::httpconn {
namespace {

void Touch(char* block, std::size_t offset) { static_cast<volatile char*>(block)[offset] = 1; }

TEST(PooledBuffer, ABlockGivenBackIsTakenAgainWhole) {
  char* block = TakePooledBlock();
  GivePooledBlock(block);
  char* again = TakePooledBlock();
  EXPECT_EQ(again, block);
  std::memset(again, 'x', kIoBufferSize);  // every byte usable, the link's too
  GivePooledBlock(again);
}

TEST(PooledBuffer, ATouchOfABlockGivenBackIsReported) {
  if (!runtime::kPoisonsMemory) {
    GTEST_SKIP() << "the build has no AddressSanitizer";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::size_t offset : {std::size_t{0}, std::size_t{100}, kIoBufferSize - 1}) {
    EXPECT_DEATH(
        {
          PooledBuffer buffer;
          char* bytes = buffer.Ensure();
          buffer.Release();
          Touch(bytes, offset);
        },
        "use-after-poison")
        << "touched at " << offset;
  }
}

}  // namespace
}  // namespace dirserve::httpconn
