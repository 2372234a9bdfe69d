// HeadStore's blocks: the pooled first block and the doubling ones after it.
#include "httpconn/head_store.h"

#include <cstring>
#include <new>
#include <utility>

#include "httpconn/pooled_buffer.h"

namespace dirserve::httpconn {
namespace {

// Hands out room in a chain of blocks and frees the chain as a whole. Reserve falls through to
// AddBlock when the last block lacks room, and Keep pairs Reserve with Commit. The capacity leaves
// space for the Block header inside the pooled block: with a 16-byte header, 4,096 bytes leave
// 4,080.
constexpr std::size_t kFirstCapacity = kIoBufferSize - sizeof(HeadStore::Block);

}  // namespace

// Only the pointers change hands, and the emptied source has nothing left to release in its
// destructor.
HeadStore::HeadStore(HeadStore&& other) noexcept
    : first_(std::exchange(other.first_, nullptr)), last_(std::exchange(other.last_, nullptr)) {}

HeadStore& HeadStore::operator=(HeadStore&& other) noexcept {
  if (this != &other) {
    Release();
    first_ = std::exchange(other.first_, nullptr);
    last_ = std::exchange(other.last_, nullptr);
  }
  return *this;
}

char* HeadStore::AddBlock(std::size_t n) {
  Block* block = nullptr;
  if (first_ == nullptr && n <= kFirstCapacity) {
    block = reinterpret_cast<Block*>(TakePooledBlock());
    block->capacity = static_cast<std::uint32_t>(kFirstCapacity);
  } else {
    // Reached without a last block only when the first request exceeds kFirstCapacity, so that
    // block gets exactly n bytes. Later blocks double: after 4,080 comes 8,160, or n if larger.
    std::size_t capacity = last_ == nullptr ? kFirstCapacity : 2 * std::size_t{last_->capacity};
    if (capacity < n) {
      capacity = n;
    }
    block = static_cast<Block*>(::operator new(sizeof(Block) + capacity));
    block->capacity = static_cast<std::uint32_t>(capacity);
  }
  block->next = nullptr;
  block->used = 0;
  if (last_ == nullptr) {
    first_ = block;
  } else {
    last_->next = block;
  }
  last_ = block;
  return block->Bytes();
}

std::string_view HeadStore::Keep(std::string_view a, std::string_view b) {
  const std::size_t size = a.size() + b.size();
  if (size == 0) {
    return {};
  }
  // Reserving the sum at once keeps both parts contiguous, even when that leaves the tail of the
  // previous block unused.
  char* out = Reserve(size);
  std::memcpy(out, a.data(), a.size());
  if (!b.empty()) {
    std::memcpy(out + a.size(), b.data(), b.size());
  }
  Commit(size);
  return {out, size};
}

void HeadStore::Release() {
  Block* block = first_;
  // Only a first block can come from the pool, and its capacity tells: a first block from operator
  // new is larger than kFirstCapacity.
  bool pooled = block != nullptr && block->capacity == kFirstCapacity;
  while (block != nullptr) {
    // The link is read before the block is given back, as its memory is no longer ours afterwards.
    Block* next = block->next;
    if (pooled) {
      GivePooledBlock(reinterpret_cast<char*>(block));
    } else {
      ::operator delete(block);
    }
    pooled = false;
    block = next;
  }
  first_ = last_ = nullptr;
}

}  // namespace dirserve::httpconn
