// ResponseFields: the inline table and store, their spill to the heap, and the name rules.
#include "httpconn/response_fields.h"

#include <charconv>
#include <cstring>

#include "httpconn/http_text.h"

namespace dirserve::httpconn {
namespace {

// Writes the canonical form of `name` (header_names.h), a name of token characters, to `out`.
void PutCanonical(std::string_view name, char* out) {
  bool upper = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A letter is raised at the start and after each hyphen and lowered elsewhere: "content-TYPE"
    // becomes "Content-Type".
    out[i] = upper ? AsciiUpper(name[i]) : AsciiLower(name[i]);
    upper = name[i] == '-';
  }
}

// Whether the stored (canonical) name is the canonical form of `given`.
bool NamedLike(std::string_view stored, FieldName given) {
  const std::string_view name = given.Text();
  if (stored.size() != name.size()) {
    return false;
  }
  // Handlers mostly give the canonical form itself; canonical forms are their own.
  if (stored == name) {
    return true;
  }
  if (given.Canonical()) {
    return false;
  }
  // Add stores a name with non-token bytes as given, so only the exact comparison above can match
  // one.
  if (!kTokenBytes.All(name)) {
    return false;
  }
  bool upper = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (stored[i] != (upper ? AsciiUpper(name[i]) : AsciiLower(name[i]))) {
      return false;
    }
    upper = name[i] == '-';
  }
  return true;
}

// Byte order of names; they mostly differ in their first byte already.
bool NameBefore(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a.front() != b.front()) {
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
  }
  return a < b;
}

}  // namespace

// Returns an offset rather than a pointer, so slots stay valid when the bytes move to the heap.
// Bytes that exactly fill the inline store stay inline; one more moves everything, and the store
// then stays on the heap until Clear.
std::uint32_t ResponseFields::Store(std::string_view bytes) {
  const std::uint32_t at = used_;
  if (!spilled_bytes_ && used_ + bytes.size() > kInlineBytes) {
    spill_bytes_.assign(inline_bytes_.data(), used_);
    spilled_bytes_ = true;
  }
  if (spilled_bytes_) {
    spill_bytes_.append(bytes);
  } else if (!bytes.empty()) {
    std::memcpy(inline_bytes_.data() + used_, bytes.data(), bytes.size());
  }
  used_ += static_cast<std::uint32_t>(bytes.size());
  return at;
}

void ResponseFields::Push(const Slot& slot) {
  // A non-empty spill_slots_ is what marks the table as being on the heap. The inline table is
  // full at this point, so copying all of it copies only live slots.
  if (spill_slots_.empty() && count_ == kInlineFields) {
    spill_slots_.assign(inline_slots_.begin(), inline_slots_.end());
  }
  if (spill_slots_.empty()) {
    inline_slots_[count_] = slot;
  } else {
    spill_slots_.push_back(slot);
  }
  ++count_;
}

std::size_t ResponseFields::Find(FieldName name, std::size_t from) const {
  const Slot* slots = Slots();
  const std::size_t size = name.Text().size();
  for (std::size_t i = from; i < count_; ++i) {
    // Names of another length never match; most fields are told apart by that alone.
    if (slots[i].name_size == size && NamedLike(NameOf(slots[i]), name)) {
      return i;
    }
  }
  return count_;
}

void ResponseFields::Add(FieldName given, std::string_view value) {
  const std::string_view name = given.Text();
  if (spill_slots_.empty() && count_ < kInlineFields && !spilled_bytes_ &&
      used_ + name.size() + value.size() <= kInlineBytes) {
    // The usual case, all inline: both texts side by side, one slot.
    char* at = inline_bytes_.data() + used_;
    if (!name.empty()) {
      std::memcpy(at, name.data(), name.size());
      if (!given.Canonical() && kTokenBytes.All(name)) {
        PutCanonical(name, at);
      }
    }
    if (!value.empty()) {
      std::memcpy(at + name.size(), value.data(), value.size());
    }
    inline_slots_[count_++] =
        Slot{used_, used_ + static_cast<std::uint32_t>(name.size()),
             static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(value.size())};
    used_ += static_cast<std::uint32_t>(name.size() + value.size());
    return;
  }
  Slot slot;
  slot.name_at = Store(name);
  slot.name_size = static_cast<std::uint32_t>(name.size());
  if (!given.Canonical() && kTokenBytes.All(name)) {
    PutCanonical(name,
                 (spilled_bytes_ ? spill_bytes_.data() : inline_bytes_.data()) + slot.name_at);
  }
  slot.value_at = Store(value);
  slot.value_size = static_cast<std::uint32_t>(value.size());
  Push(slot);
}

void ResponseFields::Set(FieldName name, std::string_view value) {
  Del(name);
  Add(name, value);
}

std::string_view ResponseFields::Get(FieldName name) const {
  const std::size_t i = Find(name);
  // A missing field and one with an empty value both give an empty view; Has tells them apart.
  return i == count_ ? std::string_view() : ValueOf(Slots()[i]);
}

bool ResponseFields::Has(FieldName name) const { return Find(name) != count_; }

std::size_t ResponseFields::Count(FieldName name) const {
  std::size_t n = 0;
  for (std::size_t i = Find(name); i != count_; i = Find(name, i + 1)) {
    ++n;
  }
  return n;
}

void ResponseFields::Del(FieldName name) {
  // Nothing moves until the first field of the name.
  const std::size_t first = Find(name);
  if (first == count_) {
    return;
  }
  Slot* slots = Slots();
  std::size_t kept = first;
  for (std::size_t i = first + 1; i < count_; ++i) {
    if (slots[i].name_size != name.Text().size() || !NamedLike(NameOf(slots[i]), name)) {
      slots[kept++] = slots[i];
    }
  }
  count_ = static_cast<std::uint32_t>(kept);
  if (!spill_slots_.empty()) {
    spill_slots_.resize(kept);  // emptied, it hands back to the (then empty) inline table
  }
}

void ResponseFields::SetContentLength(std::int64_t length) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, length);
  Set("Content-Length", std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
  length_slot_ = count_ - 1;
  length_value_at_ = Slots()[length_slot_].value_at;
  length_ = length;
}

std::optional<std::int64_t> ResponseFields::ContentLength() const {
  if (length_value_at_ == kNoLength) {
    return std::nullopt;
  }
  // Where SetContentLength left it, unless fields before it were removed since.
  if (length_slot_ < count_ && Slots()[length_slot_].value_at == length_value_at_) {
    return length_;
  }
  const std::size_t i = Find("Content-Length");
  if (i == count_ || Slots()[i].value_at != length_value_at_) {
    return std::nullopt;
  }
  return length_;
}

void ResponseFields::SortByName() {
  // Insertion sort: a reply has few fields, usually set in order already, and it needs no
  // scratch memory.
  Slot* slots = Slots();
  const char* bytes = Bytes();
  for (std::size_t i = 1; i < count_; ++i) {
    const Slot moving = slots[i];
    const std::string_view name(bytes + moving.name_at, moving.name_size);
    std::size_t j = i;
    while (j > 0 && NameBefore(name, std::string_view(bytes + slots[j - 1].name_at,
                                                      slots[j - 1].name_size))) {
      slots[j] = slots[j - 1];
      --j;
    }
    slots[j] = moving;
  }
}

void ResponseFields::Clear() {
  count_ = 0;
  used_ = 0;
  spill_slots_.clear();
  spill_bytes_.clear();
  spilled_bytes_ = false;
  // Offsets start again at 0, so an old one could otherwise match a new Content-Length value and
  // bring back the earlier number.
  length_value_at_ = kNoLength;
}

}  // namespace dirserve::httpconn
