// The reason table and the status line, including codes the table lacks.
#include "httpconn/status_reasons.h"

#include <string>

#include <gtest/gtest.h>

namespace dirserve::httpconn {
namespace {

std::string Line(bool http11, int code) {
  char out[kStatusLineMax];
  return std::string(out, WriteStatusLine(http11, code, out));
}

TEST(StatusReasons, EveryEntryIsFoundByItsCode) {
  // The lookup relies on the table's order; an entry out of place would not be found.
  for (const StatusReason& entry : StatusReasonTable) {
    EXPECT_EQ(ReasonFor(entry.code), entry.reason) << entry.code;
  }
}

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
    EXPECT_EQ(Line(c.http11, c.code), c.line);
  }
}

TEST(StatusReasons, AbsentCodesHaveNoReason) {
  for (int code : {0, 99, 103, 209, 306, 419, 420, 509, 512, 1000}) {
    EXPECT_TRUE(ReasonFor(code).empty()) << code;
  }
}

}  // namespace
}  // namespace dirserve::httpconn
