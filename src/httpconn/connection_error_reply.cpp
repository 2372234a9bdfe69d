// The fixed 400 and 431 reply bytes.
#include "httpconn/connection_error_reply.h"

#include <array>

namespace dirserve::httpconn {
namespace {

// The first CR LF ends the status line and the last pair ends the head, so the body can follow
// directly.
constexpr std::string_view kFieldLines =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest = "400 Bad Request";
// Must equal the number of BadRequestReason values: they are cast from 0 to 5 to fill with_reason
// and index it later.
constexpr int kReasonCount = 6;

struct FixedReplies {
  std::string too_large = ConnectionErrorReply("431 Request Header Fields Too Large");
  std::string bad_request = ConnectionErrorReply(kBadRequest);
  std::array<std::string, kReasonCount> with_reason;

  FixedReplies() {
    for (int i = 0; i < kReasonCount; ++i) {
      std::string text(kBadRequest);
      text += ": ";
      text += BadRequestReasonText(static_cast<BadRequestReason>(i));
      with_reason[i] = ConnectionErrorReply(text);
    }
  }
};

// The local static is built on the first call, once even when threads race, and the views handed
// out point into its strings.
const FixedReplies& Replies() {
  static const FixedReplies replies;
  return replies;
}

}  // namespace

std::string_view BadRequestReasonText(BadRequestReason reason) {
  switch (reason) {
    case BadRequestReason::kUnsupportedProtocolVersion:
      return "unsupported protocol version";
    case BadRequestReason::kMissingHost:
      return "missing required Host header";
    case BadRequestReason::kTooManyHosts:
      return "too many Host headers";
    case BadRequestReason::kMalformedHost:
      return "malformed Host header";
    case BadRequestReason::kInvalidHeaderName:
      return "invalid header name";
    case BadRequestReason::kInvalidHeaderValue:
      return "invalid header value";
  }
  // Reached only for a value outside the enumerators, which yields an empty text.
  return {};
}

std::string ConnectionErrorReply(std::string_view text) {
  std::string out;
  // 9 is the length of "HTTP/1.1 ", and text goes in twice. For the 431 that makes 9 + 64 + 2 * 35
  // = 143 bytes.
  out.reserve(9 + kFieldLines.size() + 2 * text.size());
  out += "HTTP/1.1 ";
  out += text;
  out += kFieldLines;
  out += text;
  return out;
}

std::string_view TooLargeReply() { return Replies().too_large; }
std::string_view BadRequestReply() { return Replies().bad_request; }
std::string_view BadRequestReply(BadRequestReason reason) {
  return Replies().with_reason[static_cast<int>(reason)];
}

}  // namespace dirserve::httpconn
