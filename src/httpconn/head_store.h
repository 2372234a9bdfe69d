// HeadStore: the bytes one request head keeps (its request-line texts and its
// fields), appended in blocks that never move, so a view into it stays valid
// while the store lives and across moves. The first block is a 4,096-byte
// block from the thread's pool, so a warm head of usual size allocates
// nothing; larger heads add blocks that double in size, so the store holds at
// most about twice the bytes written to it. Those blocks are mapped from the
// system and unmapped on release, so a burst of large heads leaves no memory
// behind once its connections end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dirserve::httpconn {

class HeadStore {
 public:
  struct Block {
    Block* next;
    std::uint32_t used;
    std::uint32_t capacity;  // bytes after the header
    char* Bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* Bytes() const { return reinterpret_cast<const char*>(this + 1); }
  };

  HeadStore() = default;
  HeadStore(HeadStore&& other) noexcept;
  HeadStore& operator=(HeadStore&& other) noexcept;
  HeadStore(const HeadStore&) = delete;
  HeadStore& operator=(const HeadStore&) = delete;
  ~HeadStore() { Release(); }

  // Room for `n` contiguous bytes at the end of the store; Commit(k <= n) keeps the first k.
  char* Reserve(std::size_t n) {
    if (last_ != nullptr && last_->capacity - last_->used >= n) {
      return last_->Bytes() + last_->used;
    }
    return AddBlock(n);
  }
  void Commit(std::size_t n) { last_->used += static_cast<std::uint32_t>(n); }
  // Appends `a` and `b` as one run of bytes and returns a view of it.
  std::string_view Keep(std::string_view a, std::string_view b = {});

  const Block* First() const { return first_; }
  // The block the last Reserve returned room in.
  const Block* Last() const { return last_; }
  // Gives every block back; the store is empty afterwards.
  void Release();
  // Empties the store for the next head, keeping its first block when that is the pooled one.
  void Clear();

 private:
  // Room for `n` bytes in a new block at the end.
  char* AddBlock(std::size_t n);

  Block* first_ = nullptr;
  Block* last_ = nullptr;
};

}  // namespace dirserve::httpconn
