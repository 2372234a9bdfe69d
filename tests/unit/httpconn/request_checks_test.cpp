// Version text and the Expect rule (framing and acceptance checks run through the head parser
// tests, where their order against each other shows).
#include "httpconn/request_checks.h"

#include <gtest/gtest.h>

namespace dirserve::httpconn {
namespace {

// Both numbers are signed decimals from 0 to 1000000: "-0" reads as 0 and leading zeros do not
// matter, while "-1", 1000001 or a missing digit makes the whole text fail. The letters of HTTP
// must be upper case.
TEST(HttpVersion, Texts) {
  struct Case {
    const char* text;
    bool ok;
    int major;
    int minor;
  } cases[] = {
      {"HTTP/1.1", true, 1, 1},
      {"HTTP/1.0", true, 1, 0},
      {"HTTP/0.9", true, 0, 9},
      {"HTTP/2.0", true, 2, 0},
      {"HTTP/1.01", true, 1, 1},
      {"HTTP/001.000", true, 1, 0},
      {"HTTP/+1.+1", true, 1, 1},
      {"HTTP/-0.-0", true, 0, 0},
      {"HTTP/1000000.1000000", true, 1000000, 1000000},
      {"HTTP/1000001.0", false, 0, 0},
      {"HTTP/1.99999999999999999999", false, 0, 0},
      {"HTTP/-1.0", false, 0, 0},
      {"HTTP/1.", false, 0, 0},
      {"HTTP/.1", false, 0, 0},
      {"HTTP/1", false, 0, 0},
      {"HTTP/1.1.1", false, 0, 0},
      {"HTTP/+.1", false, 0, 0},
      {"HTTP/1. 1", false, 0, 0},
      {"HTTP/ 1.1", false, 0, 0},
      {"http/1.1", false, 0, 0},
      {"HTTP/1.1 ", false, 0, 0},
      {"", false, 0, 0},
      {"HTTP/0x1.1", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts from a value no row expects, so a number that the call leaves unwritten shows up.
    int major = -1;
    int minor = -1;
    EXPECT_EQ(ParseHttpVersion(c.text, major, minor), c.ok) << c.text;
    // After a failure the two numbers are not looked at, so the test promises nothing about them.
    if (c.ok) {
      EXPECT_EQ(major, c.major) << c.text;
      EXPECT_EQ(minor, c.minor) << c.text;
    }
  }
}

// The outcome and the wait flag are separate results. A 100-continue among other words is enough
// to be accepted, but the flag also needs minor version 1 and a body: the rows with length 0 and
// with minor version 0 dispatch without waiting.
TEST(ExpectRule, Outcomes) {
  struct Case {
    int minor;
    // A length of -1, as a chunked body has, still counts as a body to wait for.
    std::int64_t body_length;
    std::vector<const char*> expect;
    ExpectOutcome outcome;
    bool awaits_continue;
  } cases[] = {
      {1, 10, {}, ExpectOutcome::kDispatch, false},
      {1, 10, {"100-continue"}, ExpectOutcome::kDispatch, true},
      {1, -1, {"100-CONTINUE"}, ExpectOutcome::kDispatch, true},
      {1, 10, {"foo, 100-continue\tbar"}, ExpectOutcome::kDispatch, true},
      {1, 0, {"100-continue"}, ExpectOutcome::kDispatch, false},
      {0, 10, {"100-continue"}, ExpectOutcome::kDispatch, false},
      {1, 10, {"something"}, ExpectOutcome::kExpectationFailed, false},
      {0, 0, {"something"}, ExpectOutcome::kExpectationFailed, false},
      {1, 10, {"x100-continue"}, ExpectOutcome::kExpectationFailed, false},
      {1, 10, {""}, ExpectOutcome::kDispatch, false},
      // Only the first value counts.
      {1, 10, {"", "something"}, ExpectOutcome::kDispatch, false},
      {1, 10, {"something", "100-continue"}, ExpectOutcome::kExpectationFailed, false},
  };
  for (const Case& c : cases) {
    ParsedRequest r;
    r.version_minor = c.minor;
    r.body_length = c.body_length;
    for (const char* v : c.expect) r.header.Add("Expect", v);
    std::string label = c.expect.empty() ? "(none)" : c.expect[0];
    // Must run before the flag is read, since the rule writes it into the request.
    EXPECT_EQ(ApplyExpectRule(r), c.outcome) << label;
    EXPECT_EQ(r.expect_continue, c.awaits_continue) << label;
  }
}

}  // namespace
}  // namespace dirserve::httpconn
