// The canonical field-name form and the token test.
#include "httpconn/header_names.h"

#include <algorithm>

#include "httpconn/http_text.h"

namespace dirserve::httpconn {
namespace {

// Folds field names to one canonical spelling, compares a stored name with a query under that
// folding, and searches a value for a delimited token. A name with a non-token byte is never
// folded, so it matches only byte for byte.
bool AllTokenChars(std::string_view name) { return kTokenBytes.All(name); }

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  if (!AllTokenChars(name)) {
    return out;
  }
  bool upper = true;
  for (char& c : out) {
    c = upper ? AsciiUpper(c) : AsciiLower(c);
    upper = c == '-';
  }
  return out;
}

bool CanonicalNameEquals(std::string_view stored, std::string_view query) {
  if (stored.size() != query.size()) {
    return false;
  }
  if (!AllTokenChars(query)) {
    return stored == query;
  }
  // The wanted byte is derived from the query as the loop goes, so "content-length" matches a
  // stored "Content-Length" without a temporary string.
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
  if (value == token) {
    return true;
  }
  if (token.empty() || token.size() > value.size()) {
    return false;
  }
  auto delim = [](char c) { return c == ' ' || c == ',' || c == '\t'; };
  // Both neighbours of a candidate must be delimiters or ends of the value: "gzip" is found in
  // "br,gzip" but not in "xgzip".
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

}  // namespace dirserve::httpconn
