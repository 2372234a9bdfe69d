// The per-thread free list behind PooledBuffer; a block on it is poisoned (for AddressSanitizer),
// its link in it unpoisoned only while the list reads or writes it.
#include "httpconn/pooled_buffer.h"

#include <new>

#include "runtime/memory_poisoning.h"

namespace dirserve::httpconn {
namespace {

// Blocks given back stay on the thread's free list up to this many; the rest are freed, so a
// burst of connections does not pin its peak memory for ever.
constexpr std::size_t kPoolKeep = 256;

struct FreeBlock {
  FreeBlock* next;
};

struct BlockPool {
  FreeBlock* head = nullptr;
  std::size_t count = 0;
  ~BlockPool() {
    while (head != nullptr) {
      runtime::UnpoisonBytes(head, kIoBufferSize);
      FreeBlock* next = head->next;
      ::operator delete(head);
      head = next;
    }
  }
};

thread_local BlockPool block_pool;

}  // namespace

char* TakePooledBlock() {
  if (block_pool.head != nullptr) {
    FreeBlock* b = block_pool.head;
    runtime::UnpoisonBytes(b, kIoBufferSize);
    block_pool.head = b->next;
    --block_pool.count;
    return reinterpret_cast<char*>(b);
  }
  return static_cast<char*>(::operator new(kIoBufferSize));
}

void GivePooledBlock(char* block) {
  if (block_pool.count < kPoolKeep) {
    auto* b = reinterpret_cast<FreeBlock*>(block);
    b->next = block_pool.head;
    block_pool.head = b;
    ++block_pool.count;
    runtime::PoisonBytes(b, kIoBufferSize);
  } else {
    ::operator delete(block);
  }
}

char* PooledBuffer::Ensure() {
  if (data_ == nullptr) {
    data_ = TakePooledBlock();
  }
  return data_;
}

void PooledBuffer::Release() {
  if (data_ != nullptr) {
    GivePooledBlock(data_);
    data_ = nullptr;
  }
}

}  // namespace dirserve::httpconn
