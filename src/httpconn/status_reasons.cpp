// The reason-phrase table and the status line.
#include "httpconn/status_reasons.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dirserve::httpconn {

// Maps status codes to their phrases and formats the first line of a reply. WriteStatusLine asks
// ReasonFor for the phrase of each code except 200, which has a ready-made line, and falls back to
// a generic text when the table has none. Rows must stay in ascending order of code because
// ReasonFor bisects them. The array size must equal the number of rows: a larger one would append
// rows with code 0 and break that order.
const std::array<StatusReason, 60> StatusReasonTable = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

std::string_view ReasonFor(int code) {
  // The table is sorted by code; a binary search keeps the hot path short.
  std::size_t lo = 0;
  std::size_t hi = StatusReasonTable.size();
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (StatusReasonTable[mid].code < code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // lo is now the first row whose code is not below `code`. For 306 that is the 307 row, so the
  // comparison fails; for 999 it is past the end, so the bound is tested first.
  if (lo < StatusReasonTable.size() && StatusReasonTable[lo].code == code) {
    return StatusReasonTable[lo].reason;
  }
  return {};
}

std::size_t WriteStatusLine(bool http11, int code, char* out) {
  if (code == 200) {  // most replies
    constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\n";
    std::memcpy(out, kOk.data(), kOk.size());
    // Index 7 is the minor version digit, the only byte that differs between the two versions.
    out[7] = http11 ? '1' : '0';
    return kOk.size();
  }
  const std::string_view version = http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  std::copy_n(version.data(), version.size(), out);
  std::size_t n = version.size();
  std::string_view reason = ReasonFor(code);
  if (reason.empty()) {
    // An unlisted 299 gives "HTTP/1.1 299 status code 299" and CR LF, 30 bytes. snprintf also
    // writes a terminator, which the returned length leaves out.
    int w = std::snprintf(out + n, kStatusLineMax - n, "%03d status code %d\r\n", code, code);
    return n + static_cast<std::size_t>(w);
  }
  // Codes in the table have three digits.
  out[n++] = static_cast<char>('0' + code / 100);
  // For 404 the three digits come from 404 / 100 = 4, 40 % 10 = 0 and 404 % 10 = 4.
  out[n++] = static_cast<char>('0' + code / 10 % 10);
  out[n++] = static_cast<char>('0' + code % 10);
  out[n++] = ' ';
  // No bound is checked here. The rest of the line takes 15 bytes, so a phrase in the table may
  // have at most 49 to stay within kStatusLineMax.
  std::memcpy(out + n, reason.data(), reason.size());
  n += reason.size();
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}

}  // namespace dirserve::httpconn
