// ResponseFields: the header fields of a reply under construction, held compactly in one object
// (a fixed table of name/value spans into one byte store, both inline) so that a reply with a
// few short fields makes no allocation; only a reply with many or long fields spills to the
// heap. Names are kept in canonical form, and a Content-Length given as a number keeps it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dirserve::httpconn {

// A field name given to ResponseFields, and whether it is in canonical form already (a token
// whose first letter and every letter after a "-" are upper case, the others lower case). A
// name written in the code is looked at when the code is compiled, so that storing or finding
// it costs no work per byte; any other name is put into canonical form as it is used.
class FieldName {
 public:
  template <std::size_t N>
  consteval FieldName(const char (&text)[N])  // NOLINT(google-explicit-constructor)
      : text_(text, N - 1), canonical_(IsCanonical(text_)) {}
  constexpr FieldName(std::string_view text)  // NOLINT(google-explicit-constructor)
      : text_(text) {}
  FieldName(const std::string& text)  // NOLINT(google-explicit-constructor)
      : text_(text) {}

  constexpr std::string_view Text() const { return text_; }
  constexpr bool Canonical() const { return canonical_; }

 private:
  static constexpr bool IsCanonical(std::string_view name) {
    bool upper = true;
    for (const char c : name) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const bool other_token = (c >= '0' && c <= '9') || c == '-' || c == '!' || c == '#' ||
                               c == '$' || c == '%' || c == '&' || c == '\'' || c == '*' ||
                               c == '+' || c == '.' || c == '^' || c == '_' || c == '`' ||
                               c == '|' || c == '~';
      if (!letter && !other_token) {
        return false;
      }
      if (letter && (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z'))) {
        return false;
      }
      upper = c == '-';
    }
    return !name.empty();
  }

  std::string_view text_;
  bool canonical_ = false;
};

class ResponseFields {
 public:
  struct Field {
    std::string_view name;
    std::string_view value;
  };

  // Every operation puts `name` into canonical form first (header_names.h).
  void Set(FieldName name, std::string_view value);  // replaces all values
  void Add(FieldName name, std::string_view value);  // appends a value
  std::string_view Get(FieldName name) const;        // first value or ""
  bool Has(FieldName name) const;
  std::size_t Count(FieldName name) const;
  void Del(FieldName name);

  // Set("Content-Length", decimal of `length`) that keeps the number: ContentLength() gives it
  // back while that field stands unchanged, so nothing parses the text again.
  void SetContentLength(std::int64_t length);
  std::optional<std::int64_t> ContentLength() const;

  std::size_t Size() const { return count_; }
  bool Empty() const { return count_ == 0; }
  Field At(std::size_t i) const {
    const Slot& s = Slots()[i];
    return {NameOf(s), ValueOf(s)};
  }
  // Orders the fields by name in byte order, keeping the order of equal names.
  void SortByName();
  void Clear();

 private:
  static constexpr std::size_t kInlineFields = 12;
  static constexpr std::size_t kInlineBytes = 480;

  struct Slot {
    std::uint32_t name_at = 0;
    std::uint32_t value_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t value_size = 0;
  };

  Slot* Slots() { return spill_slots_.empty() ? inline_slots_.data() : spill_slots_.data(); }
  const Slot* Slots() const {
    return spill_slots_.empty() ? inline_slots_.data() : spill_slots_.data();
  }
  const char* Bytes() const { return spilled_bytes_ ? spill_bytes_.data() : inline_bytes_.data(); }
  std::string_view NameOf(const Slot& s) const { return {Bytes() + s.name_at, s.name_size}; }
  std::string_view ValueOf(const Slot& s) const { return {Bytes() + s.value_at, s.value_size}; }
  // Copies `bytes` into the store and returns where they start.
  std::uint32_t Store(std::string_view bytes);
  void Push(const Slot& slot);
  // The slot index of the first field named like `name`; Size() when none.
  std::size_t Find(FieldName name, std::size_t from = 0) const;

  std::array<Slot, kInlineFields> inline_slots_;
  std::vector<Slot> spill_slots_;  // all slots once more than kInlineFields are held
  std::array<char, kInlineBytes> inline_bytes_;
  std::string spill_bytes_;  // the whole store once it outgrew kInlineBytes
  std::uint32_t count_ = 0;
  std::uint32_t used_ = 0;
  bool spilled_bytes_ = false;
  // Where the value SetContentLength stored starts (the store only grows, so it names that
  // field) and its number; kNoLength when there is none.
  static constexpr std::uint32_t kNoLength = UINT32_MAX;
  std::uint32_t length_value_at_ = kNoLength;
  std::uint32_t length_slot_ = 0;  // the slot it was stored in
  std::int64_t length_ = 0;
};

}  // namespace dirserve::httpconn
