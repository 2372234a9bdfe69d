// LineScan: one pass over the bytes of a head line that finds its end (the
// first LF), its first colon and whether a control byte follows the colon, so
// the parser reads a field line once instead of once for its end, once for its
// colon and once more for the value's bytes. The scan can stop at the end of
// the bytes there are and resume on the same line when more arrive.
#pragma once

#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dirserve::httpconn {

class LineScan {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // A new line begins.
  void Restart() {
    colon_ = kNone;
    control_after_colon_ = false;
  }
  // Looks at `bytes[from, size)` of the line that starts at `bytes[line_start]` and returns the
  // offset of its LF, or kNone when there is none yet; `from` is then where the next scan of
  // this line resumes (a CR at the end of the bytes is looked at again, with the byte after it).
  std::size_t Scan(const char* bytes, std::size_t line_start, std::size_t& from, std::size_t size) {
    std::size_t at = from;
    while (at < size) {
      // Bit i: bytes[at + i] is below 0x20 or 0x7F (`lows`), or a colon (`colons`).
      unsigned lows = 0;
      unsigned colons = 0;
      std::size_t n = size - at;
#if defined(__SSE2__)
      if (n >= 16) {
        n = 16;
        const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i low =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(piece, _mm_set1_epi8(0x1F)), piece),
                         _mm_cmpeq_epi8(piece, _mm_set1_epi8(0x7F)));
        lows = static_cast<unsigned>(_mm_movemask_epi8(low));
        colons =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(piece, _mm_set1_epi8(':'))));
      } else if (size >= 16) {
        // The last bytes: the 16 that end them, the ones before `at` shifted out.
        const unsigned before = static_cast<unsigned>(16 - n);
        const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size - 16));
        const __m128i low =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(piece, _mm_set1_epi8(0x1F)), piece),
                         _mm_cmpeq_epi8(piece, _mm_set1_epi8(0x7F)));
        lows = static_cast<unsigned>(_mm_movemask_epi8(low)) >> before;
        colons =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(piece, _mm_set1_epi8(':')))) >>
            before;
      } else
#endif
      {
        n = n < 16 ? n : 16;
        for (std::size_t i = 0; i < n; ++i) {
          const auto c = static_cast<unsigned char>(bytes[at + i]);
          lows |= static_cast<unsigned>(c < 0x20 || c == 0x7F) << i;
          colons |= static_cast<unsigned>(c == ':') << i;
        }
      }
      // Before the colon, the colon and the line's end matter; after it, every low byte.
      unsigned wanted = colon_ == kNone ? lows | colons : lows;
      while (wanted != 0) {
        const std::size_t i = at + static_cast<std::size_t>(__builtin_ctz(wanted));
        const char c = bytes[i];
        wanted &= wanted - 1;
        if (c == '\n') {
          from = i;
          return i;
        }
        if (colon_ == kNone) {
          if (c == ':') {
            colon_ = i - line_start;
            wanted &= lows;
          }
        } else if (c != '\t' && !control_after_colon_) {
          // A CR right before the LF ends the line; anywhere else it is a control byte.
          if (c == '\r') {
            if (i + 1 == size) {
              from = i;
              return kNone;
            }
            if (bytes[i + 1] == '\n') {
              from = i + 1;
              return i + 1;
            }
          }
          control_after_colon_ = true;
        }
      }
      at += n;
    }
    from = size;
    return kNone;
  }
  // The offset of the line's first colon from its start (kNone when none came before the LF).
  std::size_t Colon() const { return colon_; }
  // Whether a control byte (below 0x20 other than tab, or 0x7F) follows the colon, the CR right
  // before the LF left out.
  bool ControlAfterColon() const { return control_after_colon_; }

 private:
  std::size_t colon_ = kNone;  // from the line's start
  bool control_after_colon_ = false;
};

}  // namespace dirserve::httpconn
