// HeaderMap: header fields as an ordered list of (name, value) pairs, with the
// canonical field-name form every lookup goes through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dirserve::httpconn {

// The canonical form of a field name made of token characters only: upper case
// at the start and after every "-", lower case elsewhere. Any other name is
// returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

// Whether `canonical` (a name in canonical form) is the canonical form of `name`, compared
// without building that form.
bool CanonicalNameEquals(std::string_view canonical, std::string_view name);

// Whether token t occurs in value v, ignoring ASCII case, delimited by the
// ends of v or by a space, comma or tab.
bool HasToken(std::string_view value, std::string_view token);

class HeaderMap {
 public:
  struct Entry {
    std::string name;  // canonical where the name allows it
    std::string value;
  };

  // Every operation puts `name` into canonical form first.
  void Set(std::string_view name, std::string_view value);  // replaces all values
  void Add(std::string_view name, std::string_view value);  // appends a value
  std::string_view Get(std::string_view name) const;        // first value or ""
  bool Has(std::string_view name) const;
  std::size_t Count(std::string_view name) const;
  void Del(std::string_view name);
  // Values of one name in order; the views stay valid until the map changes.
  std::vector<std::string_view> Values(std::string_view name) const;

  // Appends an entry whose name is already in final form (the request reader).
  void AddRaw(std::string name, std::string value);

  const std::vector<Entry>& Entries() const { return entries_; }
  std::vector<Entry>& MutableEntries() { return entries_; }
  bool Empty() const { return entries_.empty(); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace dirserve::httpconn
