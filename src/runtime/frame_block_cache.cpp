// The frame block cache's free lists, the poisoning of what they hold, and the per-thread
// instance.
#include "runtime/frame_block_cache.h"

#include <cstdlib>
#include <new>

namespace dirserve::runtime {
namespace {

// A class block handed out for `size` bytes: those usable, the rest of the class poisoned.
void MarkInUse(void* block, std::size_t size, std::size_t class_bytes) {
  UnpoisonBytes(block, size);
  PoisonBytes(static_cast<char*>(block) + size, class_bytes - size);
}

}  // namespace

void* FrameBlockCache::NewBlock(std::size_t size, std::size_t alignment) {
  const bool has_class = size <= kLargestBlock;
  const std::size_t class_bytes = has_class ? ClassBytes(ClassOf(size)) : size;
  if (has_class) {
    alignment = alignment < kBlockAlignment ? kBlockAlignment : alignment;
  } else {
    alignment = alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment;
  }
  const std::size_t bytes = (class_bytes + alignment - 1) / alignment * alignment;
  if (void* block = std::aligned_alloc(alignment, bytes)) {
    ++heap_blocks_made;
    if (has_class) {
      MarkInUse(block, size, class_bytes);
    }
    return block;
  }
  throw std::bad_alloc();
}

void FrameBlockCache::DeleteBlock(void* block, std::size_t size) noexcept {
  if (block != nullptr && size <= kLargestBlock) {
    UnpoisonBytes(block, ClassBytes(ClassOf(size)));
  }
  std::free(block);
}

void* FrameBlockCache::Allocate(std::size_t size, std::size_t alignment) {
  if (size <= kLargestBlock && alignment <= kBlockAlignment) {
    const std::size_t size_class = ClassOf(size);
    if (FreeBlock* block = heads_[size_class]) {
      // The link is the one part of a free block the cache reads.
      UnpoisonBytes(block, sizeof(FreeBlock));
      heads_[size_class] = block->next;
      cached_bytes_ -= ClassBytes(size_class);
      MarkInUse(block, size, ClassBytes(size_class));
      return block;
    }
  }
  return NewBlock(size, alignment);
}

void FrameBlockCache::Free(void* block, std::size_t size) noexcept {
  if (block == nullptr) {
    return;
  }
  const std::size_t size_class = ClassOf(size);
  if (size > kLargestBlock || cached_bytes_ + ClassBytes(size_class) > kCachedBytesLimit) {
    DeleteBlock(block, size);
    return;
  }
  // The link may lie in the slack of a small block, poisoned until now.
  UnpoisonBytes(block, sizeof(FreeBlock));
  auto* free_block = static_cast<FreeBlock*>(block);
  free_block->next = heads_[size_class];
  heads_[size_class] = free_block;
  cached_bytes_ += ClassBytes(size_class);
  PoisonBytes(block, ClassBytes(size_class));
}

void FrameBlockCache::Release() noexcept {
  for (FreeBlock*& head : heads_) {
    const auto size_class = static_cast<std::size_t>(&head - heads_.data());
    while (FreeBlock* block = head) {
      UnpoisonBytes(block, ClassBytes(size_class));
      head = block->next;
      std::free(block);
    }
  }
  cached_bytes_ = 0;
}

namespace {

struct ThreadCache {
  FrameBlockCache cache;
  bool release_registered = false;
  bool closed = false;
};
constinit thread_local ThreadCache thread_cache;

// Registered with the thread's first kept block; its destructor empties the thread's cache,
// and frees that come later go to the heap.
struct ThreadCacheRelease {
  ThreadCacheRelease() = default;
  ThreadCacheRelease(const ThreadCacheRelease&) = delete;
  ThreadCacheRelease& operator=(const ThreadCacheRelease&) = delete;
  ~ThreadCacheRelease() {
    thread_cache.closed = true;
    thread_cache.cache.Release();
  }
};

}  // namespace

void* AllocateFrameBlock(std::size_t size, std::size_t alignment) {
  return thread_cache.cache.Allocate(size, alignment);
}

void FreeFrameBlock(void* block, std::size_t size) noexcept {
  ThreadCache& here = thread_cache;
  if (here.closed) {
    FrameBlockCache::DeleteBlock(block, size);
    return;
  }
  if (!here.release_registered) {
    here.release_registered = true;
    thread_local ThreadCacheRelease release;
  }
  here.cache.Free(block, size);
}

}  // namespace dirserve::runtime
