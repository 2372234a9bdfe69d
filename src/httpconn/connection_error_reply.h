// The fixed replies the connection writes by itself when a request head cannot
// be read: the 431, the plain 400 and the 400 with one of six reasons.
#pragma once

#include <string>
#include <string_view>

namespace dirserve::httpconn {

// The reasons a 400 reply may carry, in the order the checks apply them.
enum class BadRequestReason {
  kUnsupportedProtocolVersion,
  kMissingHost,
  kTooManyHosts,
  kMalformedHost,
  kInvalidHeaderName,
  kInvalidHeaderValue,
};

std::string_view BadRequestReasonText(BadRequestReason reason);

// "HTTP/1.1 " + text + the Content-Type and Connection: close lines + text again. The close of
// the connection ends the body, so there is no length and no final line feed.
std::string ConnectionErrorReply(std::string_view text);

// Built once and kept for the life of the process.
std::string_view TooLargeReply();    // the 143-byte 431
std::string_view BadRequestReply();  // the plain 400
std::string_view BadRequestReply(BadRequestReason reason);

}  // namespace dirserve::httpconn
