// RequestFields' records. A record starts with a varint tag: the length of its
// first text shifted left by two, over its kind (a field, a removed field, a
// kept text). A field's tag is followed by the varint length of its value,
// then the name and the value; a kept text's tag by its bytes.
#include "httpconn/request_fields.h"

#include <cstring>

#include "httpconn/header_map.h"
#include "httpconn/http_text.h"

namespace dirserve::httpconn {
namespace {

enum Kind : std::uint32_t { kField = 0, kRemoved = 1, kText = 2 };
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
    const std::uint32_t first = tag >> 2;
    if ((tag & 3) == kText) {
      offset_ = at + first;
      continue;
    }
    const std::uint32_t value_length = GetVarint(bytes, at);
    if ((tag & 3) == kRemoved) {
      offset_ = at + first + value_length;
      continue;
    }
    entry_.name = {bytes + at, first};
    entry_.value = {bytes + at + first, value_length};
    next_ = at + first + value_length;
    return;
  }
  offset_ = 0;
}

void RequestFields::Add(std::string_view name, std::string_view value) {
  char* start = store_.Reserve(2 * kMaxVarint + name.size() + value.size());
  char* out = PutVarint(start, static_cast<std::uint32_t>(name.size() << 2) | kField);
  out = PutVarint(out, static_cast<std::uint32_t>(value.size()));
  if (kTokenBytes.All(name)) {
    bool upper = true;
    for (char c : name) {
      *out++ = upper ? AsciiUpper(c) : AsciiLower(c);
      upper = c == '-';
    }
  } else {
    std::memcpy(out, name.data(), name.size());
    out += name.size();
  }
  if (!value.empty()) {
    std::memcpy(out, value.data(), value.size());
  }
  out += value.size();
  store_.Commit(static_cast<std::size_t>(out - start));
  ++live_;
}

void RequestFields::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

std::string_view RequestFields::Get(std::string_view name) const {
  for (const Entry& e : Entries()) {
    if (CanonicalNameEquals(e.name, name)) {
      return e.value;
    }
  }
  return {};
}

bool RequestFields::Has(std::string_view name) const {
  for (const Entry& e : Entries()) {
    if (CanonicalNameEquals(e.name, name)) {
      return true;
    }
  }
  return false;
}

std::size_t RequestFields::Count(std::string_view name) const {
  std::size_t count = 0;
  for (const Entry& e : Entries()) {
    count += CanonicalNameEquals(e.name, name) ? 1 : 0;
  }
  return count;
}

std::vector<std::string_view> RequestFields::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Entry& e : Entries()) {
    if (CanonicalNameEquals(e.name, name)) {
      out.push_back(e.value);
    }
  }
  return out;
}

void RequestFields::Del(std::string_view name) { Remove(name, 0); }

void RequestFields::DelAllButFirst(std::string_view name) { Remove(name, 1); }

void RequestFields::Remove(std::string_view name, std::size_t keep) {
  for (Iterator it = Entries().begin(); it != Iterator(); ++it) {
    if (!CanonicalNameEquals(it->name, name)) {
      continue;
    }
    if (keep > 0) {
      --keep;
      continue;
    }
    // The kind sits in the low bits of the tag's first byte; the store's bytes are its own.
    auto* tag = const_cast<char*>(it.block_->Bytes() + it.offset_);
    *tag = static_cast<char>(*tag | kRemoved);
    --live_;
  }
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
  std::uint32_t tag = static_cast<std::uint32_t>(n << 2) | kText;
  for (std::size_t i = 0; i + 1 < kMaxVarint; ++i) {
    reserved_[i] = static_cast<char>((tag & 0x7F) | 0x80);
    tag >>= 7;
  }
  reserved_[kMaxVarint - 1] = static_cast<char>(tag);
  store_.Commit(kMaxVarint + n);
  return {reserved_ + kMaxVarint, n};
}

}  // namespace dirserve::httpconn
