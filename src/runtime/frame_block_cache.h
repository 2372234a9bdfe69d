// FrameBlockCache: a thread's store of freed blocks (coroutine frames, the
// connections' records and their working state, reply bodies and pending
// steps), by size class, so that a warm request reuses the blocks the previous
// one freed instead of going to the heap. Every build uses it.
//
// Blocks are kept per thread (a connection lives on one thread, so its frames
// are freed where they were made); one freed on another thread joins that
// thread's store. What a thread keeps is bounded, and it is returned to the
// heap when the thread ends.
//
// In a build with AddressSanitizer a kept block is poisoned while it is free,
// and so are the bytes of an allocated block past the size asked for (up to
// its class size), so that a use after free or an overrun inside the store is
// reported as the heap's would be. Other builds do none of this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "memory_poisoning.h"  // relative: this header is also included ahead of every file

namespace dirserve::runtime {

class FrameBlockCache {
 public:
  // Sizes are served in classes of kClassStep bytes up to kLargestBlock; larger ones go
  // straight to the heap. Every block is aligned to kBlockAlignment, the alignment the heap
  // gives anyway (a larger one costs the heap space around each block).
  static constexpr std::size_t kClassStep = 64;
  static constexpr std::size_t kLargestBlock = 8192;
  static constexpr std::size_t kClasses = kLargestBlock / kClassStep;
  static constexpr std::size_t kBlockAlignment = alignof(std::max_align_t);
  // At most this many bytes of freed blocks are kept.
  static constexpr std::size_t kCachedBytesLimit = std::size_t{4} << 20;

  // Trivially destructible, so that a thread's instance outlives every destructor that may
  // still free a block at thread exit: its owner calls Release.
  constexpr FrameBlockCache() = default;
  FrameBlockCache(const FrameBlockCache&) = delete;
  FrameBlockCache& operator=(const FrameBlockCache&) = delete;

  // A block of at least `size` bytes aligned to `alignment`; throws std::bad_alloc. Any
  // block of a class size is a whole class block, wherever it was made, so it can be kept by
  // any thread's cache.
  void* Allocate(std::size_t size, std::size_t alignment);
  // Takes back a block from Allocate (or from AllocateFrameBlock) with the same `size`.
  void Free(void* block, std::size_t size) noexcept;
  // Returns every kept block to the heap.
  void Release() noexcept;
  // A new heap block for `size` bytes: a whole class block when the size has a class (the
  // bytes past `size` poisoned, as in a block Allocate returns).
  static void* NewBlock(std::size_t size, std::size_t alignment);
  // Returns a block from NewBlock or Allocate with the same `size` to the heap, bypassing any
  // cache.
  static void DeleteBlock(void* block, std::size_t size) noexcept;

  std::size_t CachedBytes() const { return cached_bytes_; }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  static constexpr std::size_t ClassOf(std::size_t size) {
    return size == 0 ? 0 : (size - 1) / kClassStep;
  }
  static constexpr std::size_t ClassBytes(std::size_t size_class) {
    return (size_class + 1) * kClassStep;
  }

  std::array<FreeBlock*, kClasses> heads_{};
  std::size_t cached_bytes_ = 0;
};

// Blocks NewBlock took from the heap on this thread so far (for the tests that count a request's:
// the allocation hooks of ThreadSanitizer do not see aligned_alloc).
inline thread_local std::uint64_t heap_blocks_made = 0;

// The calling thread's cache, or the heap once the thread's cache is gone (blocks freed by
// destructors that run after it at thread exit).
void* AllocateFrameBlock(std::size_t size, std::size_t alignment);
void FreeFrameBlock(void* block, std::size_t size) noexcept;

}  // namespace dirserve::runtime
