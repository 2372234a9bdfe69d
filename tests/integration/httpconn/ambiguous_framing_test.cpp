// Requests whose framing a front end could read another way are answered as
// before, with Connection: close, and then the connection ends: a request
// pipelined (or hidden in a body) behind them never gets a reply.
#include <string>

#include <gtest/gtest.h>

#include "support/inprocess_server.h"
#include "support/raw_client.h"

namespace dirserve::testing {
namespace {

using namespace std::chrono_literals;
using httpconn::ParsedRequest;
using httpconn::Reply;

// Sent in the same write as each case's request. It asks for no close, so a server that went on to
// it would add a second reply to the stream.
const std::string kNext = "GET /next HTTP/1.1\r\nHost: a\r\n\r\n";
// HTTP/1.1 only, and in the order the headers arrive, since replies are compared as whole strings;
// the HTTP/1.0 cases spell out their own head.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n";

// The handler ignores the request and never touches its body, so the same two bytes answer
// everything and replies differ only by what the connection code adds.
InProcessServer OkServer() {
  return InProcessServer([](ParsedRequest&, Reply& reply) {
    reply.header.Set("Content-Type", "text/plain");
    reply.piece = httpconn::BodyPiece::Bytes("ok");
  });
}

TEST(AmbiguousFraming, ReplyThenEndOfStream) {
  struct Case {
    const char* name;
    std::string request;
    std::string reply;  // Date masked
  };
  const std::string closed = kOk + "Content-Length: 2\r\nConnection: close\r\n\r\nok";
  // The body "0\r\n\r\n" is exactly 5 bytes, so the last chunk and Content-Length: 5 end at the
  // same place and kNext starts on a clean boundary either way. "hello" fits the length but is no
  // valid chunk. HEAD announces a length of 2 yet carries no body.
  const Case cases[] = {
      {"space before the colon, with a length",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding : chunked\r\nContent-Length: "
       "5\r\n\r\n0\r\n\r\n",
       closed},
      {"chunked with a length",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "5\r\n\r\n0\r\n\r\n",
       closed},
      {"identity, chunked with a length",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity, chunked\r\nContent-Length: "
       "5\r\n\r\nhello",
       closed},
      {"identity alone", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\n\r\n",
       closed},
      {"HTTP/1.0 keep-alive with a length",
       "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "5\r\n\r\nhello",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\nContent-Length: "
       "2\r\nConnection: close\r\n\r\nok"},
      {"HTTP/1.0 keep-alive without a length",
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\nContent-Length: "
       "2\r\nConnection: close\r\n\r\nok"},
      {"HEAD chunked", "HEAD / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n",
       kOk + "Content-Length: 2\r\nConnection: close\r\n\r\n"},
  };
  InProcessServer server = OkServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send(c.request + kNext));
    EXPECT_EQ(MaskDate(conn.ReadUntilClose(5s)), c.reply);
    // A read that gave up after 5 s could hold the same bytes, so the reply alone does not prove
    // the close.
    EXPECT_FALSE(conn.TimedOut()) << "the connection stayed open";
  }
}

// One framing on HTTP/1.1: the connection goes on to the pipelined request.
TEST(AmbiguousFraming, UnambiguousBodiesKeepTheConnection) {
  const std::string reused = kOk + "Content-Length: 2\r\n\r\nok";
  // The second request checks that the coding name is matched without regard to case.
  const std::string requests[] = {
      "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello",
  };
  InProcessServer server = OkServer();
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send(request + kNext));
    EXPECT_EQ(MaskDate(conn.ReadResponse()), reused);
    // This reply also shows the body was consumed to its exact end: leftover bytes would have been
    // read as the start of kNext.
    EXPECT_EQ(MaskDate(conn.ReadResponse()), reused);
    EXPECT_FALSE(conn.ClosedByPeer(200ms));
  }
}

}  // namespace
}  // namespace dirserve::testing
