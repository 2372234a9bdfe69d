// PoisonBytes / UnpoisonBytes: marking memory a store keeps for reuse as not
// to be touched, so that AddressSanitizer reports a use after free or an
// overrun inside the store as it would one of the heap's. Nothing at all in a
// build without AddressSanitizer.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define DIRSERVE_POISONS_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIRSERVE_POISONS_MEMORY 1
#endif
#endif
#ifndef DIRSERVE_POISONS_MEMORY
#define DIRSERVE_POISONS_MEMORY 0
#endif

#if DIRSERVE_POISONS_MEMORY
#include <sanitizer/asan_interface.h>
#endif

namespace dirserve::runtime {

// Whether this build poisons anything.
inline constexpr bool kPoisonsMemory = DIRSERVE_POISONS_MEMORY != 0;

inline void PoisonBytes([[maybe_unused]] void* bytes, [[maybe_unused]] std::size_t count) {
#if DIRSERVE_POISONS_MEMORY
  ASAN_POISON_MEMORY_REGION(bytes, count);
#endif
}

inline void UnpoisonBytes([[maybe_unused]] void* bytes, [[maybe_unused]] std::size_t count) {
#if DIRSERVE_POISONS_MEMORY
  ASAN_UNPOISON_MEMORY_REGION(bytes, count);
#endif
}

}  // namespace dirserve::runtime
