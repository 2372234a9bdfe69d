// The frame block cache: reuse within a size class, blocks whole for their class wherever they
// were made, the bound on what is kept, sizes beyond the classes, and (with AddressSanitizer)
// the poisoning of free blocks and of the bytes past the size asked for.
#include "runtime/frame_block_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace dirserve::runtime {
namespace {

using Cache = FrameBlockCache;

bool AlignedTo(const void* p, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

TEST(FrameBlockCache, AFreedBlockServesTheNextRequestOfItsClassLastInFirstOut) {
  Cache cache;
  const std::uint64_t heap_blocks_before = heap_blocks_made;
  void* a = cache.Allocate(1000, 16);
  void* b = cache.Allocate(1000, 16);
  cache.Free(a, 1000);
  cache.Free(b, 1000);
  EXPECT_EQ(cache.CachedBytes(), 2 * 1024u);
  // Any size of the same 64-byte class takes the block freed last.
  EXPECT_EQ(cache.Allocate(961, 16), b);
  EXPECT_EQ(cache.Allocate(1024, 16), a);
  EXPECT_EQ(cache.CachedBytes(), 0u);
  EXPECT_EQ(heap_blocks_made - heap_blocks_before, 2u);  // the reuses took nothing from the heap
  // Another class does not.
  void* c = cache.Allocate(900, 16);
  cache.Free(c, 900);
  void* d = cache.Allocate(1025, 16);
  EXPECT_NE(d, c);
  EXPECT_EQ(heap_blocks_made - heap_blocks_before, 4u);
  std::memset(d, 0, 1025);
  cache.Free(a, 1000);
  cache.Free(b, 1000);
  cache.Free(d, 1025);
  cache.Release();
  EXPECT_EQ(cache.CachedBytes(), 0u);
}

TEST(FrameBlockCache, EveryBlockIsAlignedAndWholeForItsClass) {
  Cache cache;
  for (std::size_t size : {1u, 63u, 64u, 65u, 1020u, 3000u, 8192u}) {
    void* block = cache.Allocate(size, 16);
    EXPECT_TRUE(AlignedTo(block, Cache::kBlockAlignment)) << size;
    std::memset(block, 0xAB, size);
    cache.Free(block, size);
    // The whole class is usable: the block serves the class's largest size next.
    const std::size_t class_bytes =
        (size + Cache::kClassStep - 1) / Cache::kClassStep * Cache::kClassStep;
    EXPECT_EQ(cache.Allocate(class_bytes, 16), block) << size;
    std::memset(block, 0xCD, class_bytes);
    cache.Free(block, class_bytes);
  }
  // A block made while no cache held it (NewBlock) is a whole class block too.
  void* made = Cache::NewBlock(100, 16);
  std::memset(made, 0, 100);
  cache.Free(made, 100);
  EXPECT_EQ(cache.Allocate(128, 16), made);
  std::memset(made, 0, 128);
  cache.Free(made, 128);
  cache.Release();
}

TEST(FrameBlockCache, SizesBeyondTheClassesAndOverAlignedOnesGoToTheHeap) {
  Cache cache;
  void* large = cache.Allocate(Cache::kLargestBlock + 1, 16);
  std::memset(large, 0, Cache::kLargestBlock + 1);
  cache.Free(large, Cache::kLargestBlock + 1);
  EXPECT_EQ(cache.CachedBytes(), 0u);
  void* wide = cache.Allocate(100, 256);
  EXPECT_TRUE(AlignedTo(wide, 256));
  cache.Free(wide, 100);  // kept: it is a whole, well-aligned 128-byte block all the same
  EXPECT_EQ(cache.CachedBytes(), 128u);
  cache.Release();
}

TEST(FrameBlockCache, KeepsNoMoreThanItsBoundAndReleasesTheRest) {
  Cache cache;
  const std::size_t size = Cache::kLargestBlock;
  const std::size_t count = Cache::kCachedBytesLimit / size + 8;
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    blocks.push_back(cache.Allocate(size, 16));
  }
  for (void* block : blocks) {
    cache.Free(block, size);
  }
  EXPECT_EQ(cache.CachedBytes(), Cache::kCachedBytesLimit / size * size);
  cache.Release();
  EXPECT_EQ(cache.CachedBytes(), 0u);
}

TEST(FrameBlockCache, ABlockFreedOnAnotherThreadOrAfterItsThreadEndedIsSafe) {
  // Made on one thread, freed on another, reused there; the other thread's cache is emptied
  // when it ends (the leak check of the sanitizer build would see anything left).
  void* block = AllocateFrameBlock(500, 16);
  std::thread([block] {
    FreeFrameBlock(block, 500);
    void* again = AllocateFrameBlock(500, 16);
    EXPECT_EQ(again, block);
    FreeFrameBlock(again, 500);
  }).join();
}

// With AddressSanitizer a touch of a kept block, or of an allocated block past the size asked
// for, is reported like the heap's use after free or overflow.
class FrameBlockCachePoisoning : public testing::Test {
 protected:
  void SetUp() override {
    if (!kPoisonsMemory) {
      GTEST_SKIP() << "the build has no AddressSanitizer";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  static void Touch(void* block, std::size_t offset) {
    static_cast<volatile char*>(block)[offset] = 1;
  }
};

TEST_F(FrameBlockCachePoisoning, ATouchOfAFreedBlockIsReported) {
  // Kept in its class's list, and in the list of another thread's cache.
  EXPECT_DEATH(
      {
        Cache cache;
        void* block = cache.Allocate(200, 16);
        cache.Free(block, 200);
        Touch(block, 0);
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        Cache cache;
        void* block = cache.Allocate(200, 16);
        void* below = cache.Allocate(200, 16);
        cache.Free(below, 200);
        cache.Free(block, 200);  // its link in it, read by the next Allocate
        Touch(block, 199);
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        void* block = AllocateFrameBlock(500, 16);
        std::thread([block] {
          FreeFrameBlock(block, 500);
          Touch(block, 100);
        }).join();
      },
      "use-after-poison");
}

TEST_F(FrameBlockCachePoisoning, ATouchPastTheSizeAskedForIsReported) {
  struct Case {
    std::size_t size;
    std::size_t offset;
  };
  for (const Case c : {Case{100, 100}, Case{100, 127}, Case{1, 1}, Case{8130, 8191}}) {
    EXPECT_DEATH(
        {
          Cache cache;
          void* block = cache.Allocate(c.size, 16);
          Touch(block, c.offset);
        },
        "use-after-poison")
        << c.size << " bytes, touched at " << c.offset;
    // The same for a block the cache takes from its list.
    EXPECT_DEATH(
        {
          Cache cache;
          void* block = cache.Allocate(c.size, 16);
          cache.Free(block, c.size);
          block = cache.Allocate(c.size, 16);
          Touch(block, c.size - 1);
          Touch(block, c.offset);
        },
        "use-after-poison")
        << c.size << " bytes reused, touched at " << c.offset;
  }
}

}  // namespace
}  // namespace dirserve::runtime
