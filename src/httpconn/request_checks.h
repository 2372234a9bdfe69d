// The rules applied to a request once its head is read: the version text, the
// body framing, the version check, the acceptance checks and the Expect rule
// with its interim 100 Continue reply.
#pragma once

#include <optional>
#include <string_view>

#include "httpconn/connection_error_reply.h"
#include "httpconn/head_fault.h"
#include "httpconn/parsed_request.h"

namespace dirserve::httpconn {

// "HTTP/" major "." minor, each a decimal integer with an optional sign in 0..1,000,000.
bool ParseHttpVersion(std::string_view text, int& major, int& minor);

// Transfer-Encoding, Content-Length and Trailer (fields named in canonical form, as the reader
// stores them): sets body_length and body_framing and removes or reduces those fields.
// Otherwise the framing is malformed (a plain 400) for the rule returned.
HeadFault ApplyBodyFraming(ParsedRequest& request);

// The version check and the acceptance checks with their reasons, in order. On success marks
// the preface, serves minor versions above 1 as 1.1, sets host and removes the Host field.
// `version_text_is_2_0`: the version text was exactly "HTTP/2.0".
std::optional<BadRequestReason> CheckAcceptance(ParsedRequest& request, bool version_text_is_2_0);

// The Expect rule for a complete request: sets request.expect_continue where it applies.
enum class ExpectOutcome { kDispatch, kExpectationFailed };  // kExpectationFailed: 417 then close
ExpectOutcome ApplyExpectRule(ParsedRequest& request);
inline constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace dirserve::httpconn
