// ErrorResponse: the short plain-text error reply of the static file service.
#pragma once

#include <string_view>

#include "runtime/task.h"

#include "httpconn/response.h"

namespace dirserve::staticsite {

inline constexpr std::string_view kNotFoundText = "404 page not found";
inline constexpr std::string_view kForbiddenText = "403 Forbidden";
inline constexpr std::string_view kInternalErrorText = "500 Internal Server Error";

// Content-Type text/plain, X-Content-Type-Options nosniff, the status, then
// the message and a line feed as body.
runtime::Task<void> ErrorResponse(httpconn::Response& response, std::string_view message,
                                  int status);

}  // namespace dirserve::staticsite
