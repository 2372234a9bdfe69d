// Reading requests on the wire with a test handler: the fixed 400 and 431 replies byte for byte
// and the connection ending after them, the leading CR LF rule across requests, and how the head
// limit classifies a fault found in the read that reached it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "httpconn/request_head_parser.h"
#include "support/inprocess_server.h"
#include "support/raw_client.h"

namespace dirserve::testing {
namespace {

using httpconn::ParsedRequest;
using httpconn::Reply;

const std::string kFieldLines =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
const std::string k400 = "HTTP/1.1 400 Bad Request" + kFieldLines + "400 Bad Request";
const std::string k431 = "HTTP/1.1 431 Request Header Fields Too Large" + kFieldLines +
                         "431 Request Header Fields Too Large";

std::string Reply400(const std::string& reason) {
  return "HTTP/1.1 400 Bad Request: " + reason + kFieldLines + "400 Bad Request: " + reason;
}

// Answers with the method and request path.
void EchoRequest(ParsedRequest& request, Reply& reply) {
  reply.header.Set("Content-Type", "text/plain");
  reply.SetText(std::string(request.method) + " " + std::string(request.path));
}

std::string EchoReply(const std::string& version, const std::string& body) {
  return version + " 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each request gets exactly its fixed reply, in version HTTP/1.1 whatever it asked for, and the
// server then ends the connection without reading on.
TEST(HttpconnReading, RejectedRequestsGetTheirFixedReplyAndTheConnectionEnds) {
  InProcessServer server(EchoRequest);
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"no Host on 1.1", "GET / HTTP/1.1\r\n\r\n", Reply400("missing required Host header")},
      {"version 2.0", "GET / HTTP/2.0\r\nHost: a\r\n\r\n",
       Reply400("unsupported protocol version")},
      {"two Hosts on 1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n",
       Reply400("too many Host headers")},
      {"space in Host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", Reply400("malformed Host header")},
      {"space in a name", "GET / HTTP/1.0\r\nBad Name: x\r\n\r\n", Reply400("invalid header name")},
      {"lone CR in a value", "GET / HTTP/1.0\r\nX: a\rb\r\n\r\n", Reply400("invalid header value")},
      {"no version", "GET /\r\n\r\n", k400},
      {"lower-case version", "GET / http/1.1\r\nHost: a\r\n\r\n", k400},
      {"bad escape", "GET /a%zz HTTP/1.0\r\n\r\n", k400},
      {"CR LF first on a fresh connection", "\r\nGET / HTTP/1.0\r\n\r\n", k400},
      {"gzip coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       k400},
      {"differing lengths", "POST / HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       k400},
      {"HEAD with a length", "HEAD / HTTP/1.0\r\nContent-Length: 3\r\n\r\n", k400},
      {"trailer without chunks", "POST / HTTP/1.1\r\nHost: a\r\nTrailer: X-Sum\r\n\r\n", k400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn("127.0.0.1", server.Port());
    // A sound request behind the faulty one is never answered.
    ASSERT_TRUE(conn.Send(c.request + "GET /next HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(conn.ReadUntilClose(), c.reply);
    EXPECT_FALSE(conn.TimedOut());
  }
}

TEST(HttpconnReading, LeadingLineEndsAreDroppedOnlyAfterAPost) {
  InProcessServer server(EchoRequest);
  RawConnection conn("127.0.0.1", server.Port());
  ASSERT_TRUE(conn.Send("POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab\r\n"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("HTTP/1.1", "POST /p"));
  ASSERT_TRUE(conn.Send("GET /g HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("HTTP/1.1", "GET /g"));
  // The previous request was a GET now: the same CR LF is a malformed request line.
  ASSERT_TRUE(conn.Send("\r\nGET /h HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(conn.ReadUntilClose(), k400);
}

// The bytes of the read that brings the count to the limit are parsed after it was reached: a
// malformed line or framing found in them is a 431, while the version and acceptance checks keep
// their 400 with reason and a sound head ending exactly at the limit is served.
TEST(HttpconnReading, FaultFoundInTheReadThatReachedTheHeadLimit) {
  InProcessServer server(EchoRequest);
  const std::string start = "GET /h HTTP/1.1\r\nHost: a\r\nX: ";
  // A head of `total` bytes whose big X field is followed by `tail`.
  auto head_of = [&](std::size_t total, const std::string& tail) {
    return start + std::string(total - start.size() - 2 - tail.size(), 'v') + "\r\n" + tail;
  };
  const std::size_t limit = httpconn::kRequestHeadLimit;
  struct Case {
    const char* name;
    std::string bytes;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"line without colon seen at the last byte", head_of(limit, "NoColon\r\nY") + "\r\n\r\n",
       k431},
      {"framing fault, head complete at the limit",
       head_of(limit, "Transfer-Encoding: gzip\r\n\r\n"), k431},
      {"framing fault below the limit", head_of(limit - 10000, "Transfer-Encoding: gzip\r\n\r\n"),
       k400},
      {"invalid name, head complete at the limit", head_of(limit, "Bad Name: x\r\n\r\n"),
       Reply400("invalid header name")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send(c.bytes));
    EXPECT_EQ(conn.ReadUntilClose(), c.reply);
    EXPECT_FALSE(conn.TimedOut());
  }
  RawConnection conn("127.0.0.1", server.Port());
  ASSERT_TRUE(conn.Send(head_of(limit, "\r\n")));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("HTTP/1.1", "GET /h"));
}

}  // namespace
}  // namespace dirserve::testing
