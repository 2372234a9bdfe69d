// RequestFields: the header fields of one request head in one compact store
// (no string per field): each field is a record of its canonical name and its
// value, read in place, so a head of small fields costs about its own size.
// The store also keeps the request line's texts, which ParsedRequest views.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "httpconn/head_store.h"

namespace dirserve::httpconn {

// The names the head's own rules and the file replies' conditions ask for: their fields are
// indexed as they are added, so a lookup by one of these goes straight to its first field and
// no name is compared as text.
enum class KnownField : std::uint8_t {
  kHost,
  kExpect,
  kTrailer,
  kConnection,
  kContentLength,
  kTransferEncoding,
  kRange,
  kIfMatch,
  kIfRange,
  kIfNoneMatch,
  kIfModifiedSince,
  kIfUnmodifiedSince,
};
inline constexpr std::size_t kKnownFieldCount = 12;

class RequestFields {
 public:
  struct Entry {
    std::string_view name;  // canonical where the name allows it
    std::string_view value;
  };

  // The fields in order, removed ones left out.
  class Iterator {
   public:
    Iterator() = default;
    explicit Iterator(const HeadStore::Block* block, std::uint32_t offset = 0)
        : block_(block), offset_(offset) {
      Settle();
    }
    const Entry& operator*() const { return entry_; }
    const Entry* operator->() const { return &entry_; }
    Iterator& operator++() {
      offset_ = next_;
      Settle();
      return *this;
    }
    // Whether the current field's name is the canonical form of `name`.
    bool NameIs(std::string_view name) const;
    bool operator==(const Iterator& other) const {
      return block_ == other.block_ && offset_ == other.offset_;
    }

   private:
    friend class RequestFields;
    void Settle();  // moves to the next field record at or after offset_, decoding it
    const HeadStore::Block* block_ = nullptr;
    std::uint32_t offset_ = 0;
    std::uint32_t next_ = 0;
    bool suspect_ = false;
    Entry entry_;
  };
  struct Range {
    Iterator b;
    Iterator e;
    Iterator begin() const { return b; }
    Iterator end() const { return e; }
  };

  RequestFields() = default;
  RequestFields(RequestFields&& other) noexcept;
  RequestFields& operator=(RequestFields&& other) noexcept;
  RequestFields(const RequestFields&) = delete;
  RequestFields& operator=(const RequestFields&) = delete;
  ~RequestFields() = default;

  // Every operation puts `name` into canonical form first (comparing, not building it).
  void Add(std::string_view name, std::string_view value) {
    AddFieldOfLine(name, value, true, name.size());
  }
  // Add for the head parser, which has read the line already: `value_may_hold_control` false
  // when it found no control byte in the value, and `readable` the bytes from name.data() on
  // that may be read (the line goes on past the name), so the name is read in whole pieces.
  void AddFieldOfLine(std::string_view name, std::string_view value, bool value_may_hold_control,
                      std::size_t readable);
  void Set(std::string_view name, std::string_view value);  // replaces all values
  std::string_view Get(std::string_view name) const;        // first value or ""
  bool Has(std::string_view name) const;
  std::size_t Count(std::string_view name) const;
  void Del(std::string_view name);
  // Removes every field of `name` but the first.
  void DelAllButFirst(std::string_view name);
  // The same for the known names.
  std::string_view Get(KnownField name) const {
    return known_[Slot(name)].count == 0 ? std::string_view() : FirstValueOf(Slot(name));
  }
  bool Has(KnownField name) const { return known_[Slot(name)].count != 0; }
  std::size_t Count(KnownField name) const { return known_[Slot(name)].count; }
  void Del(KnownField name) { RemoveKnown(Slot(name), 0); }
  void DelAllButFirst(KnownField name) { RemoveKnown(Slot(name), 1); }
  // Values of one name in order; the views stay valid while the fields live.
  std::vector<std::string_view> Values(std::string_view name) const;

  Range Entries() const { return {Iterator(store_.First()), Iterator()}; }
  bool Empty() const { return live_ == 0; }
  // No fields, as a new object, keeping the store's first block.
  void Clear();
  // Whether some field's name is no token or its value holds a control byte (a byte below
  // 0x20 other than tab, or 0x7F); when not, the checks of names and values can be skipped.
  bool AnySuspect() const { return suspects_ != 0; }

  // Keeps `a` followed by `b` in the store (not as a field); the view stays valid while the
  // fields live, moves included.
  std::string_view Keep(std::string_view a, std::string_view b = {});
  // Room for a text of at most `max` bytes to be written in place; KeepReserved(n) keeps its
  // first n bytes as Keep would. Nothing else may touch the fields in between.
  char* ReserveText(std::size_t max);
  std::string_view KeepReserved(std::size_t n);

 private:
  static std::size_t Slot(KnownField name) { return static_cast<std::size_t>(name); }
  // Marks the fields of `name` removed, skipping the first `keep` of them.
  void Remove(std::string_view name, std::size_t keep);
  void RemoveKnown(std::size_t slot, std::size_t keep);
  void MarkRemoved(const Iterator& it);
  // The first field of the known name in `slot` (or the end when none is left).
  Iterator FirstOf(std::size_t slot) const;
  // The value of that field.
  std::string_view FirstValueOf(std::size_t slot) const;

  // For each name the head's own rules ask for: how many fields of it are left, and where the
  // first that was added starts (none before it has the name).
  struct KnownName {
    std::uint32_t count = 0;
    const HeadStore::Block* block = nullptr;
    std::uint32_t offset = 0;
  };

  HeadStore store_;
  std::size_t live_ = 0;
  std::size_t suspects_ = 0;  // live fields with a name that is no token or a control byte
  std::array<KnownName, kKnownFieldCount> known_{};
  char* reserved_ = nullptr;
};

}  // namespace dirserve::httpconn
