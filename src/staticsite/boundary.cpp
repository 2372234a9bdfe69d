// Drawing multipart boundaries from the system's strong random source, and
// writing the random bytes as lower-case hex.
#include "staticsite/boundary.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace dirserve::staticsite {
namespace {

using RandomBytes = std::array<unsigned char, kBoundaryRandomBytes>;

bool FromGetrandom(RandomBytes& out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // A call may deliver fewer bytes than asked for, so each one continues at `got` until the
    // array is full.
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// For kernels or sandboxes without getrandom(2).
bool FromUrandom(RandomBytes& out) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // End of file and a real error both leave the loop rather than return, so that the descriptor
    // is still closed; the final count then decides success.
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == out.size();
}

}  // namespace

std::string BoundaryFromBytes(std::span<const unsigned char, kBoundaryRandomBytes> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(kBoundaryLength, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high half goes first, so the byte 0x3F becomes "3f" and 30 bytes fill exactly the 60
    // characters.
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  return text;
}

std::optional<std::string> DrawBoundary() {
  RandomBytes bytes;
  // The second source is tried only if the first fails, and it fills the array again from the
  // start. The bytes are read only after one source has supplied all of them.
  if (!FromGetrandom(bytes) && !FromUrandom(bytes)) {
    return std::nullopt;
  }
  return BoundaryFromBytes(bytes);
}

}  // namespace dirserve::staticsite
