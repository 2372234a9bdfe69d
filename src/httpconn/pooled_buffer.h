// PooledBuffer: the 4,096-byte blocks of a connection's buffers, taken from
// and given back to a per-thread free list, so a connection that waits holds
// none and a warm request allocates none. With AddressSanitizer a block is
// poisoned while it is on the list, so a touch after giving it back is reported.
#pragma once

#include <cstddef>

namespace dirserve::httpconn {

inline constexpr std::size_t kIoBufferSize = 4096;

// A 4,096-byte block from this thread's free list, and giving one back to it.
char* TakePooledBlock();
void GivePooledBlock(char* block);

// A 4,096-byte block from this thread's free list, held until released.
class PooledBuffer {
 public:
  PooledBuffer() = default;
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  ~PooledBuffer() { Release(); }

  char* Data() const { return data_; }
  bool Held() const { return data_ != nullptr; }
  char* Ensure();
  void Release();

 private:
  char* data_ = nullptr;
};

}  // namespace dirserve::httpconn
