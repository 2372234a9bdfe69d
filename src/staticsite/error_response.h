// ErrorResponse: the short plain-text error reply of the static file service.
#pragma once

#include <string_view>

#include "httpconn/reply.h"

namespace dirserve::staticsite {

inline constexpr std::string_view kNotFoundText = "404 page not found";
inline constexpr std::string_view kForbiddenText = "403 Forbidden";
inline constexpr std::string_view kInternalErrorText = "500 Internal Server Error";

// Content-Type text/plain, X-Content-Type-Options nosniff, the status, then
// the message and a line feed as body.
void ErrorResponse(httpconn::Reply& reply, std::string_view message, int status);

}  // namespace dirserve::staticsite
