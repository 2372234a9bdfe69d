// Version text, body framing, version check, acceptance checks and the Expect rule.
#include "httpconn/request_checks.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "httpconn/byte_class.h"
#include "httpconn/request_head_parser.h"

namespace dirserve::httpconn {
namespace {

constexpr std::string_view kTransferEncoding = "Transfer-Encoding";
constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kTrailer = "Trailer";
constexpr std::string_view kHost = "Host";

std::string_view TrimSpaceTab(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) {
      return false;
    }
  }
  return true;
}

// A decimal integer with an optional sign; false when malformed or outside [lo, hi].
bool ParseBoundedInteger(std::string_view s, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return false;
  }
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
    int digit = c - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
  }
  if (negative) {
    value = -value;
  }
  if (value < lo || value > hi) {
    return false;
  }
  out = value;
  return true;
}

constexpr ByteClass kHostFieldBytes("!$%&'()*+,-.:;=[]_~", true);
constexpr ByteClass kTokenBytes("!#$%&'*+-.^_`|~", true);

// Field values are most of a head's bytes: no early exit, so the loop vectorises.
bool AllFieldValueBytes(std::string_view value) {
  unsigned bad = 0;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    bad |= static_cast<unsigned>((c < 0x20 && c != '\t') || c == 0x7F);
  }
  return bad == 0;
}

// The reader stores names in canonical form, so the fields this file looks for match exactly.
bool HasField(const HeaderMap& header, std::string_view name) {
  for (const auto& e : header.Entries()) {
    if (e.name == name) {
      return true;
    }
  }
  return false;
}

std::string_view FirstValue(const HeaderMap& header, std::string_view name) {
  for (const auto& e : header.Entries()) {
    if (e.name == name) {
      return e.value;
    }
  }
  return {};
}

void RemoveField(HeaderMap& header, std::string_view name) {
  std::erase_if(header.MutableEntries(), [&](const HeaderMap::Entry& e) { return e.name == name; });
}

bool BelowHttp11(const ParsedRequest& r) { return !r.AtLeastHttp11(); }

// The Transfer-Encoding rule; sets `chunked`, and `ended_at_identity` when "identity" ended
// the scan. False: malformed.
bool ApplyTransferEncoding(ParsedRequest& request, bool& chunked, bool& ended_at_identity) {
  chunked = false;
  ended_at_identity = false;
  HeaderMap& header = request.header;
  if (!HasField(header, kTransferEncoding)) {
    return true;
  }
  bool ok = true;
  if (!BelowHttp11(request)) {
    // Only the first value counts; "identity" ends the list.
    std::string_view list = FirstValue(header, kTransferEncoding);
    int chunked_count = 0;
    while (true) {
      std::size_t comma = list.find(',');
      std::string_view element = TrimSpaceTab(list.substr(0, comma));
      if (EqualsIgnoreCase(element, "identity")) {
        ended_at_identity = true;
        break;
      }
      if (!EqualsIgnoreCase(element, "chunked")) {
        ok = false;
        break;
      }
      ++chunked_count;
      if (comma == std::string_view::npos) {
        break;
      }
      list.remove_prefix(comma + 1);
    }
    if (ok && chunked_count > 1) {
      ok = false;
    }
    chunked = ok && chunked_count == 1;
  }
  RemoveField(header, kTransferEncoding);
  if (chunked) {
    RemoveField(header, kContentLength);
  }
  return ok;
}

// Reduces equal Content-Length fields to one; false when they differ.
bool ReduceContentLength(HeaderMap& header) {
  auto& entries = header.MutableEntries();
  auto is_length = [](const HeaderMap::Entry& e) { return e.name == kContentLength; };
  auto first = std::find_if(entries.begin(), entries.end(), is_length);
  if (first == entries.end()) {
    return true;
  }
  std::string_view value = TrimSpaceTab(first->value);
  std::size_t count = 0;
  for (const auto& e : entries) {
    if (!is_length(e)) {
      continue;
    }
    if (TrimSpaceTab(e.value) != value) {
      return false;
    }
    ++count;
  }
  if (count > 1) {
    first->value = std::string(value);
    bool seen = false;
    std::erase_if(entries, [&](const HeaderMap::Entry& e) {
      if (!is_length(e)) {
        return false;
      }
      if (!seen) {
        seen = true;
        return false;
      }
      return true;
    });
  }
  return true;
}

bool ApplyTrailer(HeaderMap& header, bool chunked) {
  if (!HasField(header, kTrailer)) {
    return true;
  }
  bool ok = true;
  bool any = false;
  for (const auto& e : header.Entries()) {
    if (e.name != kTrailer) {
      continue;
    }
    std::string_view list = e.value;
    while (ok) {
      std::size_t comma = list.find(',');
      std::string_view name = TrimSpaceTab(list.substr(0, comma));
      if (!name.empty()) {
        any = true;
        if (EqualsIgnoreCase(name, kTransferEncoding) || EqualsIgnoreCase(name, kTrailer) ||
            EqualsIgnoreCase(name, kContentLength)) {
          ok = false;
        }
      }
      if (comma == std::string_view::npos) {
        break;
      }
      list.remove_prefix(comma + 1);
    }
  }
  RemoveField(header, kTrailer);
  return ok && (!any || chunked);
}

}  // namespace

bool ParseHttpVersion(std::string_view text, int& major, int& minor) {
  if (text == "HTTP/1.1") {
    major = 1;
    minor = 1;
    return true;
  }
  if (text == "HTTP/1.0") {
    major = 1;
    minor = 0;
    return true;
  }
  if (!text.starts_with("HTTP/")) {
    return false;
  }
  text.remove_prefix(5);
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    return false;
  }
  constexpr std::int64_t kMaxVersionNumber = 1000000;
  std::int64_t ma = 0;
  std::int64_t mi = 0;
  if (!ParseBoundedInteger(text.substr(0, dot), 0, kMaxVersionNumber, ma) ||
      !ParseBoundedInteger(text.substr(dot + 1), 0, kMaxVersionNumber, mi)) {
    return false;
  }
  major = static_cast<int>(ma);
  minor = static_cast<int>(mi);
  return true;
}

bool ApplyBodyFraming(ParsedRequest& request) {
  HeaderMap& header = request.header;
  // Taken before the Transfer-Encoding rule removes fields. An RFC 9112 reader would frame
  // these requests otherwise, or reject them.
  const bool has_transfer_encoding = HasField(header, kTransferEncoding);
  const bool has_content_length = HasField(header, kContentLength);
  bool chunked = false;
  bool ended_at_identity = false;
  if (!ApplyTransferEncoding(request, chunked, ended_at_identity)) {
    return false;
  }
  request.ambiguous_framing =
      has_transfer_encoding &&
      (has_content_length || BelowHttp11(request) || request.method == "HEAD" || ended_at_identity);
  if (!ReduceContentLength(header)) {
    return false;
  }

  request.body_length = 0;
  request.body_framing = BodyFraming::kNone;
  const bool head = request.method == "HEAD";
  if (head) {
    // A HEAD request never has a body; a declared length other than "0" is a contradiction.
    if (HasField(header, kContentLength) && FirstValue(header, kContentLength) != "0") {
      return false;
    }
  } else if (chunked) {
    request.body_length = -1;
    request.body_framing = BodyFraming::kChunked;
  } else if (HasField(header, kContentLength)) {
    std::string_view value = TrimSpaceTab(FirstValue(header, kContentLength));
    if (value.empty()) {
      RemoveField(header, kContentLength);
    } else {
      std::int64_t length = 0;
      if (!ParseBoundedInteger(value, 0, std::numeric_limits<std::int64_t>::max(), length)) {
        return false;
      }
      request.body_length = length;
      if (length > 0) {
        request.body_framing = BodyFraming::kLength;
      }
    }
  }
  return ApplyTrailer(header, chunked);
}

std::optional<BadRequestReason> CheckAcceptance(ParsedRequest& request, bool version_text_is_2_0) {
  HeaderMap& header = request.header;
  if (request.version_major == 1) {
    if (request.version_minor > 1) {
      request.version_minor = 1;
    }
  } else if (request.method == "PRI" && request.target == "*" && request.version_major == 2 &&
             request.version_minor == 0) {
    request.preface = version_text_is_2_0 && header.Empty();
  } else {
    return BadRequestReason::kUnsupportedProtocolVersion;
  }

  std::size_t hosts = 0;
  const HeaderMap::Entry* host = nullptr;
  for (const auto& e : header.Entries()) {
    if (e.name == kHost) {
      if (hosts++ == 0) {
        host = &e;
      }
    }
  }
  if (hosts == 0 && request.AtLeastHttp11() && !request.preface && request.method != "CONNECT") {
    return BadRequestReason::kMissingHost;
  }
  if (hosts > 1) {
    return BadRequestReason::kTooManyHosts;
  }
  if (host != nullptr && !kHostFieldBytes.All(host->value)) {
    return BadRequestReason::kMalformedHost;
  }
  for (const auto& e : header.Entries()) {
    if (e.name.empty() || !kTokenBytes.All(e.name)) {
      return BadRequestReason::kInvalidHeaderName;
    }
    if (!AllFieldValueBytes(e.value)) {
      return BadRequestReason::kInvalidHeaderValue;
    }
  }

  if (!request.target_host.empty()) {
    request.host = request.target_host;
  } else if (host != nullptr) {
    request.host = host->value;
  }
  if (host != nullptr) {
    RemoveField(header, kHost);
  }
  return std::nullopt;
}

ExpectOutcome ApplyExpectRule(ParsedRequest& request) {
  std::string_view expect = request.header.Get("Expect");
  if (HasToken(expect, "100-continue")) {
    if (request.AtLeastHttp11() && request.body_length != 0) {
      request.expect_continue = true;
    }
    return ExpectOutcome::kDispatch;
  }
  return expect.empty() ? ExpectOutcome::kDispatch : ExpectOutcome::kExpectationFailed;
}

}  // namespace dirserve::httpconn
