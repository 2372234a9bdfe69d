// HeadStore's blocks: the pooled first block and the doubling ones after it, mapped from the
// system.
#include "httpconn/head_store.h"

#include <sys/mman.h>
#include <unistd.h>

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

// The blocks after the pooled one are mapped, and unmapped when the store is released, so their
// pages go back to the system at once: the heap would keep a burst's worth of them resident
// long after its connections ended. Only heads of more than a few KiB pay for it.
HeadStore::Block* MapBlock(std::size_t& bytes) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  bytes = (bytes + page - 1) / page * page;
  void* mapping =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return static_cast<HeadStore::Block*>(mapping);
}

void UnmapBlock(HeadStore::Block* block) {
  ::munmap(block, sizeof(HeadStore::Block) + block->capacity);
}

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
    // Twice the bytes of the block before, header included: 8 KiB, 16 KiB, ...
    std::size_t bytes = last_ == nullptr ? kIoBufferSize : 2 * (sizeof(Block) + last_->capacity);
    if (bytes < sizeof(Block) + n) {
      bytes = sizeof(Block) + n;
    }
    block = MapBlock(bytes);  // rounds `bytes` up to whole pages, all of them usable
    block->capacity = static_cast<std::uint32_t>(bytes - sizeof(Block));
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
  bool pooled = block != nullptr && block->capacity == kFirstCapacity;
  while (block != nullptr) {
    Block* next = block->next;
    if (pooled) {
      GivePooledBlock(reinterpret_cast<char*>(block));
    } else {
      UnmapBlock(block);
    }
    pooled = false;
    block = next;
  }
  first_ = last_ = nullptr;
}

void HeadStore::Clear() {
  Block* first = first_;
  if (first == nullptr || first->capacity != kFirstCapacity) {
    Release();
    return;
  }
  // The later blocks go; the pooled first one stays, emptied.
  first_ = first->next;
  Release();
  first->next = nullptr;
  first->used = 0;
  first_ = last_ = first;
}

}  // namespace dirserve::httpconn
