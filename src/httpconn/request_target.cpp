// Request-target forms, the authority checks and percent-decoding of the path.
#include "httpconn/request_target.h"

#include <cstring>

#include "httpconn/byte_class.h"

namespace dirserve::httpconn {
namespace {

bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The escape at text[i] ("%" and two hex digits); -1 when it is not one.
int EscapeAt(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size()) {
    return -1;
  }
  int hi = HexValue(text[i + 1]);
  int lo = HexValue(text[i + 2]);
  return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

constexpr ByteClass kUserInfoBytes("-._:~!$&'()*+,;=%@", true);
// Plain host bytes: letters, digits, bytes from 0x80 up and some punctuation.
constexpr ByteClass kHostBytes = [] {
  ByteClass bytes("\"!$&'()*+,-.:;<=>[]_~", true);
  for (int c = 0x80; c < 256; ++c) {
    bytes.member[c] = true;
  }
  return bytes;
}();

bool ValidUserInfo(std::string_view info) {
  for (std::size_t i = 0; i < info.size(); ++i) {
    auto c = static_cast<unsigned char>(info[i]);
    if (!kUserInfoBytes.Has(info[i])) {
      return false;
    }
    if (c == '%') {
      if (EscapeAt(info, i) < 0) {
        return false;
      }
      i += 2;
    }
  }
  return true;
}

bool ValidHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) {
      return false;
    }
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        return false;
      }
      for (char c : after.substr(1)) {
        if (!IsDigit(static_cast<unsigned char>(c))) {
          return false;
        }
      }
    }
  }
  for (std::size_t i = 0; i < host.size(); ++i) {
    auto c = static_cast<unsigned char>(host[i]);
    if (c == '%') {
      // Escapes may only stand for bytes that cannot be written plainly, or for "%" itself.
      int byte = EscapeAt(host, i);
      if (byte < 0 || (byte < 0x80 && byte != '%')) {
        return false;
      }
      i += 2;
    } else if (!kHostBytes.Has(host[i])) {
      return false;
    }
  }
  return true;
}

// The path is a view of the target unless it holds escapes; then it is decoded into the store.
bool DecodePath(std::string_view text, ParsedRequest& request) {
  if (text.find('%') == std::string_view::npos) {
    request.path = text;
    return true;
  }
  char* out = request.header.ReserveText(text.size());
  const std::optional<std::size_t> length = PercentDecode(text, out);
  if (!length) {
    return false;
  }
  request.path = request.header.KeepReserved(*length);
  return true;
}

// `rest` follows "scheme://": authority up to the next "/", then the path.
bool ParseAuthorityAndPath(std::string_view rest, ParsedRequest& request) {
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view host = authority;
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (!ValidUserInfo(authority.substr(0, at))) {
      return false;
    }
    host = authority.substr(at + 1);
  }
  if (!ValidHost(host)) {
    return false;
  }
  request.absolute_form = true;
  request.target_host = host;
  if (slash == std::string_view::npos) {
    request.path = {};
    return true;
  }
  return DecodePath(rest.substr(slash), request);
}

// Cuts the raw query off at the first "?".
std::string_view CutQuery(std::string_view rest, ParsedRequest& request) {
  std::size_t q = rest.find('?');
  if (q == std::string_view::npos) {
    return rest;
  }
  request.has_query = true;
  request.raw_query = rest.substr(q + 1);
  return rest.substr(0, q);
}

}  // namespace

std::optional<std::size_t> PercentDecode(std::string_view text, char* out) {
  char* const start = out;
  std::size_t from = 0;
  for (std::size_t pct = text.find('%'); pct != std::string_view::npos;
       pct = text.find('%', from)) {
    const int byte = EscapeAt(text, pct);
    if (byte < 0) {
      return std::nullopt;
    }
    std::memcpy(out, text.data() + from, pct - from);
    out += pct - from;
    *out++ = static_cast<char>(byte);
    from = pct + 3;
  }
  std::memcpy(out, text.data() + from, text.size() - from);
  out += text.size() - from;
  return static_cast<std::size_t>(out - start);
}

bool ParseRequestTarget(std::string_view method, std::string_view target, ParsedRequest& request) {
  if (target.empty()) {
    return false;
  }
  if (target == "*") {
    request.path = target;
    return true;
  }
  // CONNECT names host and port alone: read it as the authority of an http target, then
  // keep only the host.
  if (method == "CONNECT" && target[0] != '/') {
    std::string_view rest = CutQuery(target, request);
    if (!ParseAuthorityAndPath(rest, request)) {
      return false;
    }
    request.absolute_form = false;
    request.path = {};
    return true;
  }
  if (target[0] == ':') {
    return false;
  }
  std::string_view rest = target;
  if (IsAlpha(static_cast<unsigned char>(target[0]))) {
    std::size_t i = 1;
    while (i < target.size()) {
      auto c = static_cast<unsigned char>(target[i]);
      if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.')) {
        break;
      }
      ++i;
    }
    if (i < target.size() && target[i] == ':') {
      request.scheme = target.substr(0, i);
      rest = target.substr(i + 1);
    }
  }
  rest = CutQuery(rest, request);
  if (request.scheme.empty()) {
    if (rest.empty() || rest[0] != '/') {
      return false;
    }
    return DecodePath(rest, request);
  }
  if (rest.starts_with("//")) {
    return ParseAuthorityAndPath(rest.substr(2), request);
  }
  if (rest.starts_with("/")) {
    return DecodePath(rest, request);
  }
  request.path = {};  // opaque text after the scheme
  return true;
}

}  // namespace dirserve::httpconn
