// File replies through the binary: the head byte for byte, HEAD, conditional
// requests (304, 412) and the validators.
#include <gtest/gtest.h>

#include <string>

#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

// Starts one server for each test over a fresh tree of small files with fixed modification times,
// then compares whole replies as strings, so a changed, missing or reordered header fails as
// surely as a wrong body. Ok builds the expected 200 reply, and two constants below the fixture
// hold the expected 304 and 412. The Date value varies from run to run, so both sides carry <date>
// in its place. Tests ask through AskFor, or send two requests at once on a raw connection to
// check that the first reply ends where it should.
constexpr long long kMtime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
// Must name the same second as kMtime; the dates one second earlier in the conditional cases are
// written out by hand and have to move with it.
constexpr const char* kLastModified = "Sun, 06 Nov 1994 08:49:37 GMT";

class FileReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.WriteFile("notes", "hello");
    // Rounding to the nearest second would give 08:49:38, and a client sending back 08:49:37 would
    // then get a 200 instead of a 304.
    tree_.SetMtime("notes", kMtime, 999000000);  // the fraction is dropped
    tree_.WriteFile("empty", "");
    tree_.SetMtime("empty", kMtime);
    tree_.WriteFile("page.html", "<p>hi</p>");
    tree_.SetMtime("page.html", kMtime);
    tree_.WriteFile("epoch", "old");
    tree_.SetMtime("epoch", 0);
    tree_.WriteFile("pre-epoch", "older");
    // Minus one second plus half a second is -0.5; cutting that toward zero would give 0, the
    // value the epoch test expects to count as unset.
    tree_.SetMtime("pre-epoch", -1, 500000000);  // 1969-12-31 23:59:59.5
    served_ = StartServing(tree_.Root());
    // A fatal failure here keeps the test body from running, so the tests use the port without
    // checking it.
    ASSERT_NE(served_.process, nullptr);
  }

  // The length is passed apart from the body because a HEAD reply announces 5 bytes and carries
  // none. A null last_modified leaves that header out.
  static std::string Ok(const std::string& length, const std::string& type, const std::string& body,
                        const char* last_modified = kLastModified) {
    std::string r = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " + length +
                    "\r\nContent-Type: " + type + "\r\n";
    if (last_modified != nullptr) {
      r += std::string("Last-Modified: ") + last_modified + "\r\n";
    }
    return r + "Date: <date>\r\n\r\n" + body;
  }

  // Declared before served_, so it is destroyed after it and the directory outlives the server
  // handle.
  TempTree tree_;
  Served served_;
};

const std::string kNotModified = std::string("HTTP/1.1 304 Not Modified\r\nLast-Modified: ") +
                                 kLastModified + "\r\nDate: <date>\r\n\r\n";
// Unlike the 304, this reply states a zero length, and the length comes after Date rather than
// before it as in Ok.
const std::string kPreconditionFailed =
    std::string("HTTP/1.1 412 Precondition Failed\r\nLast-Modified: ") + kLastModified +
    "\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n";

TEST_F(FileReplyTest, WholeFileHeadByteForByte) {
  EXPECT_EQ(AskFor(served_.port, "GET", "/notes"), Ok("5", "text/plain; charset=utf-8", "hello"));
  EXPECT_EQ(AskFor(served_.port, "GET", "/empty"), Ok("0", "text/plain; charset=utf-8", ""));
  EXPECT_EQ(AskFor(served_.port, "GET", "/page.html"),
            Ok("9", "text/html; charset=utf-8", "<p>hi</p>"));
  // Every method reaches the file; only HEAD leaves the body out.
  EXPECT_EQ(AskFor(served_.port, "POST", "/notes"), Ok("5", "text/plain; charset=utf-8", "hello"));
  // Method names are case-sensitive, so "head" is not HEAD and gets the body.
  EXPECT_EQ(AskFor(served_.port, "head", "/notes"), Ok("5", "text/plain; charset=utf-8", "hello"));
  EXPECT_EQ(AskFor(served_.port, "HEAD", "/notes"), Ok("5", "text/plain; charset=utf-8", ""));
}

TEST_F(FileReplyTest, HeadSendsNoBodyAndKeepsTheConnection) {
  RawConnection c("127.0.0.1", served_.port);
  c.Send("HEAD /notes HTTP/1.1\r\nHost: x\r\n\r\nGET /empty HTTP/1.1\r\nHost: x\r\n\r\n");
  // The argument says that no body follows despite Content-Length: 5. If the server sent "hello"
  // anyway, it would stand before the next status line and break the second comparison.
  EXPECT_EQ(MaskDate(c.ReadResponse(true)), Ok("5", "text/plain; charset=utf-8", ""));
  EXPECT_EQ(MaskDate(c.ReadResponse()), Ok("0", "text/plain; charset=utf-8", ""));
}

TEST_F(FileReplyTest, ConditionalRequests) {
  const std::string ok = Ok("5", "text/plain; charset=utf-8", "hello");
  // If-None-Match overrides If-Modified-Since: kLastModified alone gives a 304, but with the
  // unmatched "abc" beside it a 200. Likewise a passing If-Match: * hides an If-Unmodified-Since
  // of 08:49:36, which alone gives a 412. An unreadable date is ignored, and an unquoted tag fails
  // If-Match even with a star after it.
  struct Case {
    const char* method;
    std::string headers;
    std::string want;
  } cases[] = {
      {"GET", std::string("If-Modified-Since: ") + kLastModified + "\r\n", kNotModified},
      {"HEAD", std::string("If-Modified-Since: ") + kLastModified + "\r\n", kNotModified},
      {"GET", "If-Modified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n", ok},
      {"GET", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n", kNotModified},
      {"GET", "If-Modified-Since: Sun Nov  6 08:49:37 1994\r\n", kNotModified},
      {"GET", "If-Modified-Since: not a date\r\n", ok},
      {"POST", std::string("If-Modified-Since: ") + kLastModified + "\r\n", ok},
      {"GET", "If-None-Match: *\r\n", kNotModified},
      {"HEAD", "If-None-Match: *\r\n", kNotModified},
      {"POST", "If-None-Match: *\r\n", kPreconditionFailed},
      {"GET", std::string("If-None-Match: \"abc\"\r\nIf-Modified-Since: ") + kLastModified + "\r\n",
       ok},
      {"GET", "If-None-Match: \"abc\",\r\n", ok},
      {"GET", "If-None-Match: ,\r\n", ok},
      {"GET", "If-Match: *\r\n", ok},
      {"GET", "If-Match: \"abc\"\r\n", kPreconditionFailed},
      {"GET", "If-Match: \"abc\", *\r\n", ok},
      {"GET", "If-Match: abc, *\r\n", kPreconditionFailed},
      {"GET", "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n", kPreconditionFailed},
      {"DELETE", "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n", kPreconditionFailed},
      {"GET", std::string("If-Unmodified-Since: ") + kLastModified + "\r\n", ok},
      {"GET", "If-Match: *\r\nIf-Unmodified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n", ok},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AskFor(served_.port, c.method, "/notes", c.headers), c.want)
        << c.method << " " << c.headers;
  }
}

TEST_F(FileReplyTest, EpochModificationTimeCountsAsUnset) {
  const std::string ok = Ok("3", "text/plain; charset=utf-8", "old", nullptr);
  EXPECT_EQ(AskFor(served_.port, "GET", "/epoch"), ok);
  // Comparing 0 with the year 2100 would give a 304; an unset time leaves the condition without
  // effect.
  EXPECT_EQ(
      AskFor(served_.port, "GET", "/epoch", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"),
      ok);
  EXPECT_EQ(AskFor(served_.port, "GET", "/epoch",
                   "If-Unmodified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n"),
            ok);
}

// Half a second before the epoch is a set time, and its whole second is the
// one below it, as written and as compared.
TEST_F(FileReplyTest, PreEpochFractionRoundsDown) {
  constexpr const char* kSecondBefore = "Wed, 31 Dec 1969 23:59:59 GMT";
  EXPECT_EQ(AskFor(served_.port, "GET", "/pre-epoch"),
            Ok("5", "text/plain; charset=utf-8", "older", kSecondBefore));
  EXPECT_EQ(AskFor(served_.port, "GET", "/pre-epoch",
                   std::string("If-Modified-Since: ") + kSecondBefore + "\r\n"),
            std::string("HTTP/1.1 304 Not Modified\r\nLast-Modified: ") + kSecondBefore +
                "\r\nDate: <date>\r\n\r\n");
  // The range is honoured only if the If-Range date equals the file's whole second; otherwise all
  // 5 bytes would come with a 200. Bytes 0-1 of "older" are "ol".
  EXPECT_EQ(AskFor(served_.port, "GET", "/pre-epoch",
                   std::string("Range: bytes=0-1\r\nIf-Range: ") + kSecondBefore + "\r\n"),
            std::string("HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\n"
                        "Content-Length: 2\r\nContent-Range: bytes 0-1/5\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\nLast-Modified: ") +
                kSecondBefore + "\r\nDate: <date>\r\n\r\nol");
}

TEST_F(FileReplyTest, NotModifiedDropsTypeLengthAndRangesOnAKeptConnection) {
  RawConnection c("127.0.0.1", served_.port);
  c.Send(std::string("GET /page.html HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: ") + kLastModified +
         "\r\n\r\nGET /notes HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(MaskDate(c.ReadResponse()), kNotModified);
  EXPECT_EQ(MaskDate(c.ReadResponse()), Ok("5", "text/plain; charset=utf-8", "hello"));
}

}  // namespace
}  // namespace dirserve::testing
