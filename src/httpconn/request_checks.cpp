// Version text, body framing, version check, acceptance checks and the Expect rule.
#include "httpconn/request_checks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "httpconn/byte_class.h"
#include "httpconn/header_names.h"
#include "httpconn/http_text.h"

namespace dirserve::httpconn {
namespace {

// Each step here reads one ParsedRequest and edits it in place: a framing or host field is taken
// out of the header once its meaning sits in a member. The order matters. ApplyBodyFraming sets
// the body_length that ApplyExpectRule tests, and CheckAcceptance lowers the minor version and
// looks at which fields are left. A fault ends a step at once, so the request may then be only
// partly updated.
constexpr std::string_view kTransferEncoding = "Transfer-Encoding";
constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kTrailer = "Trailer";

// A decimal integer with an optional sign; false when malformed or outside [lo, hi].
bool ParseBoundedInteger(std::string_view s, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  const std::optional<std::int64_t> value = ParseSignedDecimal(s);
  if (!value || *value < lo || *value > hi) {
    return false;
  }
  // Written only on success, so a failed parse leaves the caller's value alone.
  out = *value;
  return true;
}

// Copied rather than read through a cast pointer, as the text may start at any alignment. The
// caller makes sure that eight bytes are there.
std::uint64_t LoadWord(const char* eight_bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, eight_bytes, sizeof word);
  return word;
}
// The same bytes in the same memory order as LoadWord gives, so the comparison holds for either
// endianness.
constexpr auto kHttp11Word =
    std::bit_cast<std::uint64_t>(std::array<char, 8>{'H', 'T', 'T', 'P', '/', '1', '.', '1'});
constexpr auto kHttp10Word =
    std::bit_cast<std::uint64_t>(std::array<char, 8>{'H', 'T', 'T', 'P', '/', '1', '.', '0'});

// Membership only: the order of the bytes is not looked at, so ":::" passes.
constexpr ByteClass kHostFieldBytes("!$%&'()*+,-.:;=[]_~", true);

// Field values are most of a head's bytes: no early exit, so the loop vectorises.
bool AllFieldValueBytes(std::string_view value) {
  unsigned bad = 0;
  for (char ch : value) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and count as below 0x20.
    auto c = static_cast<unsigned char>(ch);
    bad |= static_cast<unsigned>((c < 0x20 && c != '\t') || c == 0x7F);
  }
  return bad == 0;
}

bool BelowHttp11(const ParsedRequest& r) { return !r.AtLeastHttp11(); }

// The Transfer-Encoding rule; sets `chunked`, and `ended_at_identity` when "identity" ended
// the scan. False: malformed.
bool ApplyTransferEncoding(ParsedRequest& request, bool& chunked, bool& ended_at_identity) {
  chunked = false;
  ended_at_identity = false;
  RequestFields& header = request.header;
  if (!header.Has(KnownField::kTransferEncoding)) {
    return true;
  }
  bool ok = true;
  // Below HTTP/1.1 the value is not parsed: the field is dropped and Content-Length, if there is
  // one, frames the body.
  if (!BelowHttp11(request)) {
    // Only the first value counts; "identity" ends the list.
    std::string_view list = header.Get(KnownField::kTransferEncoding);
    int chunked_count = 0;
    // "chunked, identity" gives chunked with ended_at_identity set; "identity, gzip" stops before
    // gzip and is not chunked. "chunked, chunked" and "gzip" are malformed, and so is "chunked,",
    // whose last element is empty.
    while (true) {
      std::size_t comma = list.find(',');
      std::string_view element = TrimSpaceTab(list.substr(0, comma));
      if (EqualsIgnoreAsciiCase(element, "identity")) {
        ended_at_identity = true;
        break;
      }
      if (!EqualsIgnoreAsciiCase(element, "chunked")) {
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
  header.Del(KnownField::kTransferEncoding);
  // Chunked framing wins: with the lengths gone, even differing Content-Length fields are no fault
  // later on.
  if (chunked) {
    header.Del(KnownField::kContentLength);
  }
  return ok;
}

// Reduces equal Content-Length fields to one; false when they differ.
bool ReduceContentLength(RequestFields& header) {
  if (header.Count(KnownField::kContentLength) < 2) {
    return true;
  }
  std::size_t count = 0;
  std::string_view first;
  for (const RequestFields::Entry& e : header.Entries()) {
    if (e.name != kContentLength) {
      continue;
    }
    // Compared as text, not as numbers: "5" and " 5 " agree, "5" and "05" differ.
    const std::string_view value = TrimSpaceTab(e.value);
    if (count++ == 0) {
      first = value;
    } else if (value != first) {
      return false;
    }
  }
  if (count > 1) {
    header.DelAllButFirst(KnownField::kContentLength);
  }
  return true;
}

bool ApplyTrailer(RequestFields& header, bool chunked) {
  if (!header.Has(KnownField::kTrailer)) {
    return true;
  }
  bool ok = true;
  bool any = false;
  for (const auto& e : header.Entries()) {
    if (e.name != kTrailer) {
      continue;
    }
    std::string_view list = e.value;
    // Once a name is refused, this loop is skipped for the remaining Trailer fields too.
    while (ok) {
      std::size_t comma = list.find(',');
      std::string_view name = TrimSpaceTab(list.substr(0, comma));
      // Empty elements name nothing, so a Trailer of "," passes even without a chunked body.
      if (!name.empty()) {
        any = true;
        if (EqualsIgnoreAsciiCase(name, kTransferEncoding) ||
            EqualsIgnoreAsciiCase(name, kTrailer) || EqualsIgnoreAsciiCase(name, kContentLength)) {
          ok = false;
        }
      }
      if (comma == std::string_view::npos) {
        break;
      }
      list.remove_prefix(comma + 1);
    }
  }
  header.Del(KnownField::kTrailer);
  // Naming a trailer needs a chunked body: "Trailer: Expires" beside a Content-Length is a fault.
  return ok && (!any || chunked);
}

}  // namespace

bool ParseHttpVersion(std::string_view text, int& major, int& minor) {
  // The usual texts: one load and compare each.
  if (text.size() == 8) {
    const auto word = LoadWord(text.data());
    if (word == kHttp11Word || word == kHttp10Word) {
      major = 1;
      minor = word == kHttp11Word ? 1 : 0;
      return true;
    }
  }
  if (!text.starts_with("HTTP/")) {
    return false;
  }
  text.remove_prefix(5);
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    return false;
  }
  // The cap keeps both numbers within int, so the casts below lose nothing.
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

HeadFault ApplyBodyFraming(ParsedRequest& request) {
  RequestFields& header = request.header;
  // Taken before the Transfer-Encoding rule removes fields. An RFC 9112 reader would frame
  // these requests otherwise, or reject them.
  const bool has_transfer_encoding = header.Has(KnownField::kTransferEncoding);
  const bool has_content_length = header.Has(KnownField::kContentLength);
  bool chunked = false;
  bool ended_at_identity = false;
  if (!ApplyTransferEncoding(request, chunked, ended_at_identity)) {
    return HeadFault::kTransferEncoding;
  }
  // For example, an HTTP/1.0 request with "Transfer-Encoding: chunked" and "Content-Length: 5" is
  // framed by the 5 and marked here. Set before the length checks, so it also stands when one of
  // those fails.
  request.ambiguous_framing =
      has_transfer_encoding &&
      (has_content_length || BelowHttp11(request) || request.IsHead() || ended_at_identity);
  if (!ReduceContentLength(header)) {
    return HeadFault::kContentLength;
  }

  request.body_length = 0;
  request.body_framing = BodyFraming::kNone;
  // Tested before `chunked`, so a chunked HEAD request still ends up with no body.
  const bool head = request.IsHead();
  if (head) {
    // A HEAD request never has a body; a declared length other than "0" is a contradiction.
    if (header.Has(KnownField::kContentLength) && header.Get(KnownField::kContentLength) != "0") {
      return HeadFault::kLengthOnHead;
    }
  } else if (chunked) {
    // The length is not known ahead; being nonzero, -1 still counts as a body in ApplyExpectRule.
    request.body_length = -1;
    request.body_framing = BodyFraming::kChunked;
  } else if (header.Has(KnownField::kContentLength)) {
    std::string_view value = TrimSpaceTab(header.Get(KnownField::kContentLength));
    // An empty value is treated as if the field were absent.
    if (value.empty()) {
      header.Del(KnownField::kContentLength);
    } else {
      std::int64_t length = 0;
      if (!ParseBoundedInteger(value, 0, std::numeric_limits<std::int64_t>::max(), length)) {
        return HeadFault::kContentLength;
      }
      request.body_length = length;
      // A declared length of 0 leaves the framing at kNone, so there is nothing to read.
      if (length > 0) {
        request.body_framing = BodyFraming::kLength;
      }
    }
  }
  return ApplyTrailer(header, chunked) ? HeadFault::kNone : HeadFault::kTrailer;
}

std::optional<BadRequestReason> CheckAcceptance(ParsedRequest& request, bool version_text_is_2_0) {
  RequestFields& header = request.header;
  if (request.version_major == 1) {
    if (request.version_minor > 1) {
      request.version_minor = 1;
    }
  } else if (request.method_kind == Method::kPri && request.target == "*" &&
             request.version_major == 2 && request.version_minor == 0) {
    // With another version text or any field left, the request goes on with the mark unset, and
    // the Host rules below apply to it.
    request.preface = version_text_is_2_0 && header.Empty();
  } else {
    return BadRequestReason::kUnsupportedProtocolVersion;
  }

  const std::size_t hosts = header.Count(KnownField::kHost);
  // Optional, to tell an absent Host field from an empty one: only the absent one can be missing
  // below.
  std::optional<std::string_view> host;
  if (hosts > 0) {
    host = header.Get(KnownField::kHost);
  }
  if (hosts == 0 && request.AtLeastHttp11() && !request.preface &&
      request.method_kind != Method::kConnect) {
    return BadRequestReason::kMissingHost;
  }
  if (hosts > 1) {
    return BadRequestReason::kTooManyHosts;
  }
  if (host && !kHostFieldBytes.All(*host)) {
    return BadRequestReason::kMalformedHost;
  }
  // AddFieldOfLine marks suspect fields as it stores them; with none marked the range is empty and
  // the head is not scanned again.
  for (const auto& e : header.AnySuspect() ? header.Entries() : RequestFields::Range{}) {
    if (e.name.empty() || !kTokenBytes.All(e.name)) {
      return BadRequestReason::kInvalidHeaderName;
    }
    if (!AllFieldValueBytes(e.value)) {
      return BadRequestReason::kInvalidHeaderValue;
    }
  }

  // The host from the target wins over the Host field, which has still had to pass the checks
  // above. With neither, request.host is left as it was.
  if (!request.target_host.empty()) {
    request.host = request.target_host;
  } else if (host) {
    request.host = *host;
  }
  // Removal only marks the record and leaves its bytes in place, so a view of the value stays
  // readable.
  if (host) {
    header.Del(KnownField::kHost);
  }
  return std::nullopt;
}

ExpectOutcome ApplyExpectRule(ParsedRequest& request) {
  std::string_view expect = request.header.Get(KnownField::kExpect);
  if (HasToken(expect, "100-continue")) {
    // For HTTP/1.0 or a request without a body the expectation is ignored, and the request is
    // dispatched all the same.
    if (request.AtLeastHttp11() && request.body_length != 0) {
      request.expect_continue = true;
    }
    return ExpectOutcome::kDispatch;
  }
  // An absent or empty Expect is no expectation; any other value without the token fails.
  return expect.empty() ? ExpectOutcome::kDispatch : ExpectOutcome::kExpectationFailed;
}

}  // namespace dirserve::httpconn
