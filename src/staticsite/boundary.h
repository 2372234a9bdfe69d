// Multipart boundaries: 60 lower-case hex digits from 30 random bytes of the
// system's strong random source.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace dirserve::staticsite {

inline constexpr std::size_t kBoundaryRandomBytes = 30;
inline constexpr std::size_t kBoundaryLength = 2 * kBoundaryRandomBytes;

// getrandom(2), else /dev/urandom; empty when neither gives the bytes.
std::optional<std::string> DrawBoundary();

std::string BoundaryFromBytes(std::span<const unsigned char, kBoundaryRandomBytes> bytes);

}  // namespace dirserve::staticsite
