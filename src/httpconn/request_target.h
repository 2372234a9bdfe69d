// The request target: its forms (origin, absolute, authority for CONNECT, "*"),
// the raw query, the authority and host checks, and the percent-decoded path.
#pragma once

#include <string>
#include <string_view>

#include "httpconn/parsed_request.h"

namespace dirserve::httpconn {

// Fills path, raw_query, has_query, absolute_form, scheme and target_host of `request` from
// `target` (the method decides the authority form). False: the target is malformed.
bool ParseRequestTarget(std::string_view method, std::string_view target, ParsedRequest& request);

// Replaces every "%" and two hex digits by that byte; "+" stays. False on a "%" without two hex
// digits after it (`out` is then unspecified).
bool PercentDecode(std::string_view text, std::string& out);

}  // namespace dirserve::httpconn
