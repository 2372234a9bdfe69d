// HeaderMap and the canonical field-name form.
#include "httpconn/header_map.h"

#include <algorithm>

#include "httpconn/http_text.h"

namespace dirserve::httpconn {
namespace {

// Stores header fields in arrival order and finds them by a linear scan. Set and Add canonicalize
// the name once on storing; lookups then compare the stored name with the query through
// CanonicalNameEquals, which builds no string. This works only while stored names are canonical,
// which AddRaw leaves to its caller.
bool AllTokenChars(std::string_view name) { return kTokenBytes.All(name); }

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  if (!AllTokenChars(name)) {
    return out;
  }
  // "x-request-ID" becomes "X-Request-Id": the flag starts true and is set again after each "-".
  bool upper = true;
  for (char& c : out) {
    c = upper ? AsciiUpper(c) : AsciiLower(c);
    upper = c == '-';
  }
  return out;
}

// Only the query is folded. A stored "host" therefore doesn't match the query "host", because the
// first byte wanted is "H".
bool CanonicalNameEquals(std::string_view stored, std::string_view query) {
  if (stored.size() != query.size()) {
    return false;
  }
  if (!AllTokenChars(query)) {
    return stored == query;
  }
  bool upper = true;
  for (std::size_t i = 0; i < query.size(); ++i) {
    char want = upper ? AsciiUpper(query[i]) : AsciiLower(query[i]);
    if (stored[i] != want) {
      return false;
    }
    upper = query[i] == '-';
  }
  return true;
}

bool HasToken(std::string_view value, std::string_view token) {
  // An exact match also covers an empty token in an empty value; an empty token matches nothing
  // else.
  if (value == token) {
    return true;
  }
  if (token.empty() || token.size() > value.size()) {
    return false;
  }
  auto delim = [](char c) { return c == ' ' || c == ',' || c == '\t'; };
  // In "keep-alive, Upgrade" the token "upgrade" matches at index 12, after a space and up to the
  // end. In "close-notify" the token "close" fails, because "-" is no delimiter.
  for (std::size_t i = 0; i + token.size() <= value.size(); ++i) {
    if (i > 0 && !delim(value[i - 1])) {
      continue;
    }
    std::size_t end = i + token.size();
    if (end < value.size() && !delim(value[end])) {
      continue;
    }
    if (EqualsIgnoreAsciiCase(value.substr(i, token.size()), token)) {
      return true;
    }
  }
  return false;
}

// The new entry goes to the end, so a replaced field loses its former place in the order.
void HeaderMap::Set(std::string_view name, std::string_view value) {
  Del(name);
  entries_.push_back({CanonicalHeaderName(name), std::string(value)});
}

void HeaderMap::Add(std::string_view name, std::string_view value) {
  entries_.push_back({CanonicalHeaderName(name), std::string(value)});
}

// A missing field and one with an empty value both give an empty view; Has tells them apart.
std::string_view HeaderMap::Get(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (CanonicalNameEquals(e.name, name)) {
      return e.value;
    }
  }
  return {};
}

bool HeaderMap::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return CanonicalNameEquals(e.name, name); });
}

std::size_t HeaderMap::Count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(),
                    [&](const Entry& e) { return CanonicalNameEquals(e.name, name); }));
}

void HeaderMap::Del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return CanonicalNameEquals(e.name, name); });
}

std::vector<std::string_view> HeaderMap::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Entry& e : entries_) {
    if (CanonicalNameEquals(e.name, name)) {
      out.emplace_back(e.value);
    }
  }
  return out;
}

// Nothing is checked or folded here: a token name not in canonical form would be missed by every
// lookup by name.
void HeaderMap::AddRaw(std::string name, std::string value) {
  entries_.push_back({std::move(name), std::move(value)});
}

}  // namespace dirserve::httpconn
