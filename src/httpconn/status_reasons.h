// StatusReasonTable: the reason phrase written after each status code, and the
// status line built from it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace dirserve::httpconn {

struct StatusReason {
  int code;
  std::string_view reason;
};

extern const std::array<StatusReason, 60> StatusReasonTable;

// The reason for `code`, or an empty view when the table lacks it.
std::string_view ReasonFor(int code);

// Longest status line: "HTTP/1.1 " + a code of up to 10 digits + " status code " + the same
// digits + CR LF, or the longest reason.
inline constexpr std::size_t kStatusLineMax = 64;

// Writes "HTTP/1.x <code> <reason>\r\n" (or "HTTP/1.x %03d status code %d\r\n" for a code the
// table lacks) into `out` and returns its length.
std::size_t WriteStatusLine(bool http11, int code, char* out);

}  // namespace dirserve::httpconn
