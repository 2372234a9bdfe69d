// The reason table and the status line, including codes the table lacks.
#include "httpconn/status_reasons.h"

#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace dirserve::httpconn {
namespace {

// WriteStatusLine returns the number of characters it wrote, which bounds the string, so the
// buffer needs no terminator. The call is evaluated before the constructor copies, so the buffer
// is filled by then.
std::string Line(bool http11, int code) {
  // The limit must cover the longest line that can be written, including the fallback text of
  // codes without a reason.
  char out[kStatusLineMax];
  return std::string(out, WriteStatusLine(http11, code, out));
}

// Keeps a second copy of the table, so a change to a reason must be made in both places.
TEST(StatusReasons, EveryCodeOfTheTableHasItsReason) {
  // The reason table as published, row by row.
  const StatusReason expected[] = {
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
  };
  // The loop below finds rows that are missing or differ; the equal sizes also catch a row added
  // to StatusReasonTable alone.
  EXPECT_EQ(std::size(expected), StatusReasonTable.size());
  for (const StatusReason& row : expected) {
    EXPECT_EQ(ReasonFor(row.code), row.reason) << row.code;
    // The row is checked again through the full line, so that a code such as 404 gives "HTTP/1.1
    // 404 Not Found" with its CR and LF.
    EXPECT_EQ(Line(true, row.code),
              "HTTP/1.1 " + std::to_string(row.code) + " " + std::string(row.reason) + "\r\n");
  }
}

// A code without a reason still gets a complete line: its number is repeated in the text, so 299
// becomes "299 status code 299". The version changes nothing but the first word.
TEST(StatusReasons, StatusLines) {
  struct Case {
    bool http11;
    int code;
    const char* line;
  } cases[] = {
      {true, 200, "HTTP/1.1 200 OK\r\n"},
      {false, 404, "HTTP/1.0 404 Not Found\r\n"},
      {true, 418, "HTTP/1.1 418 I'm a teapot\r\n"},
      {true, 416, "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"},
      {true, 511, "HTTP/1.1 511 Network Authentication Required\r\n"},
      // Codes the table lacks.
      {true, 299, "HTTP/1.1 299 status code 299\r\n"},
      {true, 306, "HTTP/1.1 306 status code 306\r\n"},
      {false, 999, "HTTP/1.0 999 status code 999\r\n"},
      {true, 100, "HTTP/1.1 100 Continue\r\n"},
  };
  for (const Case& c : cases) {
    // The line starts with version and code, so a mismatch already shows which row failed.
    EXPECT_EQ(Line(c.http11, c.code), c.line);
  }
}

// An empty text is the sign for "no reason", and the lookup must give it without failing for any
// number. The codes lie just outside the table (99 and 512), in its gaps (306 between 305 and 307,
// 509 between 508 and 510) and far from three digits (0 and 1000).
TEST(StatusReasons, AbsentCodesHaveNoReason) {
  for (int code : {0, 99, 103, 209, 306, 419, 420, 509, 512, 1000}) {
    EXPECT_TRUE(ReasonFor(code).empty()) << code;
  }
}

}  // namespace
}  // namespace dirserve::httpconn
