// The request target: its forms (origin, absolute, authority for CONNECT, "*"),
// the raw query, the authority and host checks, and the percent-decoded path.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "httpconn/parsed_request.h"

namespace dirserve::httpconn {

// Fills path, raw_query, has_query, absolute_form, scheme and target_host of `request` from
// `target` (the method decides the authority form): views of `target`, or a decoded path kept in
// request.header. False: the target is malformed.
bool ParseRequestTarget(std::string_view method, std::string_view target, ParsedRequest& request);

// Writes `text` to `out` (room for text.size() bytes) with every "%" and two hex digits replaced
// by that byte; "+" stays. Returns the bytes written; nullopt on a "%" without two hex digits
// after it.
std::optional<std::size_t> PercentDecode(std::string_view text, char* out);

}  // namespace dirserve::httpconn
