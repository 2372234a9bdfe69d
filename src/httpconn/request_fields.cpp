// RequestFields' records. A record starts with a varint tag: the length of its
// first text shifted left by two, over its kind (a field, a removed field, a
// kept text). A field's tag is followed by the varint length of its value,
// then the name and the value; a kept text's tag by its bytes.
#include "httpconn/request_fields.h"

#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "httpconn/header_names.h"
#include "httpconn/http_text.h"

namespace dirserve::httpconn {
namespace {

// Low bits of a tag: removed, a kept text, and a field whose name is no token or whose value
// holds a control byte. The length sits above them.
enum Flag : std::uint32_t { kField = 0, kRemoved = 1, kText = 2, kSuspect = 4 };
constexpr int kFlagBits = 3;
constexpr std::uint32_t kKindMask = kRemoved | kText;
constexpr std::size_t kMaxVarint = 5;

char* PutVarint(char* out, std::uint32_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

std::uint32_t GetVarint(const char* bytes, std::uint32_t& offset) {
  std::uint32_t value = 0;
  int shift = 0;
  for (;;) {
    auto b = static_cast<unsigned char>(bytes[offset++]);
    value |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if (b < 0x80) {
      return value;
    }
    shift += 7;
  }
}

// A token byte in the case the canonical form gives it at the start of a name or after "-"
// (the first 256 entries: upper) and elsewhere (the next 256: lower); 0 for bytes that are no
// token characters. One table, so the loop picks the half without a branch.
constexpr std::size_t kLowerHalf = 256;
struct CanonicalBytes {
  char byte[2 * kLowerHalf];
};
constexpr CanonicalBytes kCanonicalBytes = [] {
  CanonicalBytes table{};
  for (std::size_t c = 0; c < kLowerHalf; ++c) {
    const char ch = static_cast<char>(c);
    if (kTokenBytes.Has(ch)) {
      table.byte[c] = AsciiUpper(ch);
      table.byte[kLowerHalf + c] = AsciiLower(ch);
    }
  }
  return table;
}();

// The known names (request_fields.h), in the order of KnownField.
constexpr std::string_view kKnownNames[] = {
    "Host",  "Expect",   "Trailer",  "Connection",    "Content-Length",    "Transfer-Encoding",
    "Range", "If-Match", "If-Range", "If-None-Match", "If-Modified-Since", "If-Unmodified-Since"};
static_assert(std::size(kKnownNames) == kKnownFieldCount);

// `width` bytes of a known name from `at` on as a number, laid out as a load of them gives it.
template <typename Word, std::size_t N>
constexpr Word Bytes(const char (&text)[N], std::size_t at) {
  std::array<char, sizeof(Word)> bytes{};
  for (std::size_t i = 0; i < sizeof(Word); ++i) {
    bytes[i] = text[at + i];
  }
  return std::bit_cast<Word>(bytes);
}
template <std::size_t N>
constexpr std::uint64_t Word(const char (&text)[N], std::size_t at, std::size_t width) {
  return width == 4 ? Bytes<std::uint32_t>(text, at) : Bytes<std::uint64_t>(text, at);
}

inline std::uint64_t Load8(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return word;
}

inline std::uint32_t Load4(const char* bytes) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, 4);
  return word;
}

// The slot of a name already in canonical form (compared exactly), -1 for other names: by its
// length, then two or three overlapping loads against the known name's bytes.
inline int KnownSlotOfCanonical(std::string_view canonical) {
  const char* b = canonical.data();
  switch (canonical.size()) {
    case 4:
      return Load4(b) == Word("Host", 0, 4) ? 0 : -1;
    case 5:
      return Load4(b) == Word("Range", 0, 4) && b[4] == 'e' ? 6 : -1;
    case 6:
      return Load4(b) == Word("Expect", 0, 4) && Load4(b + 2) == Word("Expect", 2, 4) ? 1 : -1;
    case 7:
      return Load4(b) == Word("Trailer", 0, 4) && Load4(b + 3) == Word("Trailer", 3, 4) ? 2 : -1;
    case 8: {
      const std::uint64_t word = Load8(b);
      return word == Word("If-Match", 0, 8) ? 7 : word == Word("If-Range", 0, 8) ? 8 : -1;
    }
    case 10:
      return Load8(b) == Word("Connection", 0, 8) && Load8(b + 2) == Word("Connection", 2, 8) ? 3
                                                                                              : -1;
    case 13:
      return Load8(b) == Word("If-None-Match", 0, 8) && Load8(b + 5) == Word("If-None-Match", 5, 8)
                 ? 9
                 : -1;
    case 14:
      return Load8(b) == Word("Content-Length", 0, 8) &&
                     Load8(b + 6) == Word("Content-Length", 6, 8)
                 ? 4
                 : -1;
    case 17:
      if (Load8(b) == Word("Transfer-Encoding", 0, 8) &&
          Load8(b + 8) == Word("Transfer-Encoding", 8, 8) && b[16] == 'g') {
        return 5;
      }
      return Load8(b) == Word("If-Modified-Since", 0, 8) &&
                     Load8(b + 8) == Word("If-Modified-Since", 8, 8) && b[16] == 'e'
                 ? 10
                 : -1;
    case 19:
      return Load8(b) == Word("If-Unmodified-Since", 0, 8) &&
                     Load8(b + 8) == Word("If-Unmodified-Since", 8, 8) &&
                     Load4(b + 15) == Word("If-Unmodified-Since", 15, 4)
                 ? 11
                 : -1;
    default:
      return -1;
  }
}

// The slot of a name in any case: a known name is a canonical token name, so another name has
// its canonical form exactly when the two are equal ignoring case.
int KnownSlot(std::string_view name) {
  // Callers mostly name the fields in canonical form, which the fixed-length compares settle.
  if (const int slot = KnownSlotOfCanonical(name); slot >= 0) {
    return slot;
  }
  for (std::size_t slot = 0; slot < kKnownFieldCount; ++slot) {
    if (EqualsIgnoreAsciiCase(name, kKnownNames[slot])) {
      return static_cast<int>(slot);
    }
  }
  return -1;
}

// Writes the canonical form of `name` to `out` (room for name.size() + 16 bytes); false, with
// nothing decided, when the name holds a byte other than a letter, a digit or "-". `readable`:
// how many bytes from the name's start may be read (at least its size); the bytes past the name
// are read with it where they can be, not copied apart, and left out of the result.
#if defined(__SSE2__)
bool CanonicalSimpleName(std::string_view name, std::size_t readable, char* out) {
  const __m128i case_bit = _mm_set1_epi8(0x20);
  // Bytes in 0..limit after `base` is subtracted, compared unsigned.
  auto in_range = [](__m128i bytes, char base, char limit) {
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(base));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(limit)), offset);
  };
  __m128i dash_before = _mm_cvtsi32_si128(0xFF);  // the start counts as after a "-"
  for (std::size_t at = 0; at < name.size(); at += 16) {
    const std::size_t n = name.size() - at < 16 ? name.size() - at : 16;
    __m128i piece;
    if (at + 16 <= readable) {
      piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data() + at));
    } else {
      alignas(16) char tail[16] = {};
      std::memcpy(tail, name.data() + at, n);
      piece = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    }
    const __m128i lower = _mm_or_si128(piece, case_bit);
    const __m128i letter = in_range(lower, 'a', 'z' - 'a');
    const __m128i dash = _mm_cmpeq_epi8(piece, _mm_set1_epi8('-'));
    const __m128i simple = _mm_or_si128(_mm_or_si128(letter, in_range(piece, '0', 9)), dash);
    const unsigned wanted = n == 16 ? 0xFFFFU : (1U << n) - 1;
    if ((static_cast<unsigned>(_mm_movemask_epi8(simple)) & wanted) != wanted) {
      return false;
    }
    // Letters get the case bit, then lose it at the start and after a "-".
    const __m128i upper = _mm_and_si128(letter, _mm_or_si128(dash_before, _mm_slli_si128(dash, 1)));
    const __m128i canonical = _mm_xor_si128(_mm_or_si128(piece, _mm_and_si128(letter, case_bit)),
                                            _mm_and_si128(upper, case_bit));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), canonical);
    dash_before = _mm_srli_si128(dash, 15);
  }
  return true;
}
#else
bool CanonicalSimpleName(std::string_view, std::size_t, char*) { return false; }
#endif

bool HasControlByteBytewise(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return true;
    }
  }
  return false;
}

// Field values are most of a head's bytes: sixteen at a time (eight without SSE2), a piece
// with a byte below 0x20 or 0x7F looked at bytewise (a tab is allowed).
bool HasControlByte(std::string_view value) {
  const char* p = value.data();
  std::size_t left = value.size();
#if defined(__SSE2__)
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  while (left >= 16) {
    const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(piece, below_space), piece);
    const __m128i suspect = _mm_or_si128(low, _mm_cmpeq_epi8(piece, del));
    if (_mm_movemask_epi8(suspect) != 0 && HasControlByteBytewise(p, 16)) {
      return true;
    }
    p += 16;
    left -= 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (left >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    const std::uint64_t low = (word - kOnes * 0x20) & ~word & kHigh;
    const std::uint64_t flipped = word ^ (kOnes * 0x7F);
    const std::uint64_t is_del = (flipped - kOnes) & ~flipped & kHigh;
    if ((low | is_del) != 0 && HasControlByteBytewise(p, 8)) {
      return true;
    }
    p += 8;
    left -= 8;
  }
  return HasControlByteBytewise(p, left);
}

// Copies `value` to `out` (room for value.size() + 15 bytes). `readable_end`: bytes up to it
// may be read (null: only the value's own); a value with 15 readable bytes after it is copied
// sixteen bytes at a time, the bytes written past it overwritten later or never read.
void CopyValue(std::string_view value, const char* readable_end, char* out) {
#if defined(__SSE2__)
  if (readable_end != nullptr &&
      readable_end - value.data() >= static_cast<std::ptrdiff_t>(value.size() + 15)) {
    for (std::size_t at = 0; at < value.size(); at += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(value.data() + at)));
    }
    return;
  }
#endif
  if (!value.empty()) {
    std::memcpy(out, value.data(), value.size());
  }
}

}  // namespace

void RequestFields::Iterator::Settle() {
  while (block_ != nullptr) {
    if (offset_ >= block_->used) {
      block_ = block_->next;
      offset_ = 0;
      continue;
    }
    const char* bytes = block_->Bytes();
    std::uint32_t at = offset_;
    const std::uint32_t tag = GetVarint(bytes, at);
    const std::uint32_t first = tag >> kFlagBits;
    if ((tag & kKindMask) == kText) {
      offset_ = at + first;
      continue;
    }
    const std::uint32_t value_length = GetVarint(bytes, at);
    if ((tag & kKindMask) == kRemoved) {
      offset_ = at + first + value_length;
      continue;
    }
    suspect_ = (tag & kSuspect) != 0;
    entry_.name = {bytes + at, first};
    entry_.value = {bytes + at + first, value_length};
    next_ = at + first + value_length;
    return;
  }
  offset_ = 0;
}

bool RequestFields::Iterator::NameIs(std::string_view name) const {
  // A token name is stored in canonical form: a name has that form exactly when the two are
  // equal ignoring case. Other stored names (suspect ones) are compared the long way.
  if (entry_.name.size() != name.size() || !EqualsIgnoreAsciiCase(entry_.name, name)) {
    return false;
  }
  return !suspect_ || CanonicalNameEquals(entry_.name, name);
}

void RequestFields::AddFieldOfLine(std::string_view name, std::string_view value,
                                   bool value_may_hold_control, std::size_t readable) {
  // 16 more bytes than the record needs: the name is written sixteen bytes at a time.
  char* start = store_.Reserve(2 * kMaxVarint + name.size() + value.size() + 16);
  // The tag's width depends only on the name's length, so the name can be written first.
  const auto tag_width = static_cast<std::size_t>(
      PutVarint(start, static_cast<std::uint32_t>(name.size() << kFlagBits)) - start);
  char* out = start + tag_width;
  out = PutVarint(out, static_cast<std::uint32_t>(value.size()));
  unsigned non_token = 0;
  if (CanonicalSimpleName(name, readable > name.size() ? readable : name.size(), out)) {
    out += name.size();
  } else {
    std::size_t half = 0;  // upper case at the start and after "-"
    for (char c : name) {
      const char canonical = kCanonicalBytes.byte[half + static_cast<unsigned char>(c)];
      non_token |= static_cast<unsigned>(canonical == 0);
      *out++ = canonical;
      half = c == '-' ? 0 : kLowerHalf;
    }
  }
  const bool token_name = non_token == 0;
  if (!token_name) {
    std::memcpy(out - name.size(), name.data(), name.size());  // other names stay as they are
  }
  const bool suspect = !token_name || (value_may_hold_control && HasControlByte(value));
  if (suspect) {
    *start = static_cast<char>(*start | kSuspect);
    ++suspects_;
  }
  if (token_name) {
    if (const int slot = KnownSlotOfCanonical({out - name.size(), name.size()}); slot >= 0) {
      KnownName& known = known_[static_cast<std::size_t>(slot)];
      if (known.count++ == 0 && known.block == nullptr) {
        known.block = store_.Last();
        known.offset = static_cast<std::uint32_t>(start - store_.Last()->Bytes());
      }
    }
  }
  CopyValue(value, readable > name.size() ? name.data() + readable : nullptr, out);
  out += value.size();
  store_.Commit(static_cast<std::size_t>(out - start));
  ++live_;
}

RequestFields::RequestFields(RequestFields&& other) noexcept
    : store_(std::move(other.store_)),
      live_(std::exchange(other.live_, 0)),
      suspects_(std::exchange(other.suspects_, 0)),
      known_(std::exchange(other.known_, {})) {}

RequestFields& RequestFields::operator=(RequestFields&& other) noexcept {
  if (this != &other) {
    store_ = std::move(other.store_);
    live_ = std::exchange(other.live_, 0);
    suspects_ = std::exchange(other.suspects_, 0);
    known_ = std::exchange(other.known_, {});
  }
  return *this;
}

void RequestFields::Clear() {
  store_.Clear();
  live_ = 0;
  suspects_ = 0;
  known_ = {};
}

RequestFields::Iterator RequestFields::FirstOf(std::size_t slot) const {
  const KnownName& known = known_[slot];
  return known.count == 0 ? Iterator() : Iterator(known.block, known.offset);
}

void RequestFields::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

std::string_view RequestFields::Get(std::string_view name) const {
  const int slot = KnownSlot(name);
  if (slot >= 0) {
    return Get(static_cast<KnownField>(slot));
  }
  for (Iterator it = Entries().begin(); it != Iterator(); ++it) {
    if (it.NameIs(name)) {
      return it->value;
    }
  }
  return {};
}

// A known name is a token name, stored in canonical form: its fields carry exactly that text
// (a name that is no token is stored as it is and cannot be one of them).
std::string_view RequestFields::FirstValueOf(std::size_t slot) const {
  for (Iterator it = FirstOf(slot); it != Iterator(); ++it) {
    if (KnownSlotOfCanonical(it->name) == static_cast<int>(slot)) {
      return it->value;
    }
  }
  return {};
}

bool RequestFields::Has(std::string_view name) const {
  if (const int slot = KnownSlot(name); slot >= 0) {
    return known_[static_cast<std::size_t>(slot)].count != 0;
  }
  for (Iterator it = Entries().begin(); it != Iterator(); ++it) {
    if (it.NameIs(name)) {
      return true;
    }
  }
  return false;
}

std::size_t RequestFields::Count(std::string_view name) const {
  if (const int slot = KnownSlot(name); slot >= 0) {
    return known_[static_cast<std::size_t>(slot)].count;
  }
  std::size_t count = 0;
  for (Iterator it = Entries().begin(); it != Iterator(); ++it) {
    count += it.NameIs(name) ? 1 : 0;
  }
  return count;
}

std::vector<std::string_view> RequestFields::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (Iterator it = Entries().begin(); it != Iterator(); ++it) {
    if (it.NameIs(name)) {
      out.push_back(it->value);
    }
  }
  return out;
}

void RequestFields::Del(std::string_view name) { Remove(name, 0); }

void RequestFields::DelAllButFirst(std::string_view name) { Remove(name, 1); }

void RequestFields::Remove(std::string_view name, std::size_t keep) {
  if (const int slot = KnownSlot(name); slot >= 0) {
    RemoveKnown(static_cast<std::size_t>(slot), keep);
    return;
  }
  for (Iterator it = Entries().begin(); it != Iterator(); ++it) {
    if (!it.NameIs(name)) {
      continue;
    }
    if (keep > 0) {
      --keep;
      continue;
    }
    MarkRemoved(it);
  }
}

void RequestFields::RemoveKnown(std::size_t slot, std::size_t keep) {
  // A known name's fields are counted: the walk starts at its first and ends after its last.
  KnownName& known = known_[slot];
  std::size_t left = known.count;
  for (Iterator it = FirstOf(slot); it != Iterator() && left > 0; ++it) {
    if (KnownSlotOfCanonical(it->name) != static_cast<int>(slot)) {
      continue;
    }
    if (keep > 0) {
      --left;
      --keep;
      continue;
    }
    --known.count;
    --left;
    MarkRemoved(it);
    if (left == 0) {
      return;  // the last of them: no need to decode the field after it
    }
  }
}

void RequestFields::MarkRemoved(const Iterator& it) {
  // The kind sits in the low bits of the tag's first byte; the store's bytes are its own.
  auto* tag = const_cast<char*>(it.block_->Bytes() + it.offset_);
  *tag = static_cast<char>(*tag | kRemoved);
  --live_;
  suspects_ -= it.suspect_ ? 1 : 0;
}

std::string_view RequestFields::Keep(std::string_view a, std::string_view b) {
  const std::size_t size = a.size() + b.size();
  if (size == 0) {
    return {};
  }
  char* out = ReserveText(size);
  std::memcpy(out, a.data(), a.size());
  if (!b.empty()) {
    std::memcpy(out + a.size(), b.data(), b.size());
  }
  return KeepReserved(size);
}

char* RequestFields::ReserveText(std::size_t max) {
  reserved_ = store_.Reserve(kMaxVarint + max);
  return reserved_ + kMaxVarint;
}

std::string_view RequestFields::KeepReserved(std::size_t n) {
  // The tag takes its widest form, written once the length is known.
  std::uint32_t tag = static_cast<std::uint32_t>(n << kFlagBits) | kText;
  for (std::size_t i = 0; i + 1 < kMaxVarint; ++i) {
    reserved_[i] = static_cast<char>((tag & 0x7F) | 0x80);
    tag >>= 7;
  }
  reserved_[kMaxVarint - 1] = static_cast<char>(tag);
  store_.Commit(kMaxVarint + n);
  return {reserved_ + kMaxVarint, n};
}

}  // namespace dirserve::httpconn
