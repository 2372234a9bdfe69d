// Reply framing on the wire with test handlers: automatic Content-Length,
// chunk sizes, close-delimited bodies, HEAD, HTTP/1.0 keep-alive and the
// Connection field's place, the sent fields, and the pieces that are refused.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/inprocess_server.h"
#include "support/raw_client.h"
#include "support/scripted_body.h"

namespace dirserve::testing {
namespace {

using httpconn::ParsedRequest;
using httpconn::Reply;

// One request and the exact bytes expected back. The number of entries in `writes` also picks how
// the handler replies: none leaves the reply without a body, one uses SetText, and more become the
// pieces of a ScriptedBody.
struct Case {
  const char* name;
  std::string request;
  std::vector<std::size_t> writes;  // sizes of the body's pieces, each one write
  bool set_type;                    // the handler sets Content-Type: text/plain
  std::string expected;             // Date masked
  bool closes;
};

// The alphabet over and over. Since a byte depends only on its position, Body(2048) is the start
// of Body(2049), and the expected chunks can be cut from the same text the handler sends.
std::string Body(std::size_t n) {
  std::string b(n, 'x');
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<char>('a' + i % 26);
  }
  return b;
}

// The chunk that carries bytes `from` to `from + n` of the body. `hex` is written by hand rather
// than derived from `n`, so the two must agree: Chunk("1358", 2048, 4952) fits because 0x1358 is
// 4,952.
std::string Chunk(std::string_view hex, std::size_t from, std::size_t n) {
  return std::string(hex) + "\r\n" + Body(from + n).substr(from) + "\r\n";
}

TEST(HttpconnFraming, Table) {
  const std::string get11 = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string get10 = "GET / HTTP/1.0\r\n\r\n";
  // Stops after Date without the blank line, so that each case can add its own framing fields and
  // end the head itself.
  const std::string plain = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n";
  // 20 x 100 + 49 = 2,049 bytes, one more than the 2,048 that still get a length. The last write
  // puts 48 bytes into the first chunk (0x800 = 2,048) and leaves one byte for the second.
  std::vector<std::size_t> in_hundreds(20, 100);
  in_hundreds.push_back(49);
  // The cases turn on whether the whole body is known when the head goes out. Up to 2,048 bytes it
  // is, and a length is sent; one byte more gives chunks on HTTP/1.1 and a body ended by the close
  // on HTTP/1.0. In the case of 2,000 and 5,000 bytes, 48 bytes of the second write complete the
  // first 2,048, and the remaining 4,952 go out as one chunk.
  const Case cases[] = {
      {"18 bytes: length after Date",
       get11,
       {18},
       true,
       plain + "Content-Length: 18\r\n\r\n" + Body(18),
       false},
      {"2,048 bytes still get a length",
       get11,
       {2048},
       true,
       plain + "Content-Length: 2048\r\n\r\n" + Body(2048),
       false},
      {"2,049 bytes in pieces of 100: chunks 800 and 1", get11, in_hundreds, true,
       plain + "Transfer-Encoding: chunked\r\n\r\n" + Chunk("800", 0, 2048) + Chunk("1", 2048, 1) +
           "0\r\n\r\n",
       false},
      {"2,049 bytes at once: one chunk",
       get11,
       {2049},
       true,
       plain + "Transfer-Encoding: chunked\r\n\r\n" + Chunk("801", 0, 2049) + "0\r\n\r\n",
       false},
      {"a write that does not fit fills the buffer first",
       get11,
       {2000, 5000},
       true,
       plain + "Transfer-Encoding: chunked\r\n\r\n" + Chunk("800", 0, 2048) +
           Chunk("1358", 2048, 4952) + "0\r\n\r\n",
       false},
      {"2,049 bytes on HTTP/1.0: close-delimited",
       get10,
       {2049},
       true,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n\r\n" + Body(2049),
       true},
      {"nothing written: length 0", get11, {}, true, plain + "Content-Length: 0\r\n\r\n", false},
      {"HEAD with 100 bytes: their length, no body",
       "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n",
       {100},
       true,
       plain + "Content-Length: 100\r\n\r\n",
       false},
      {"HEAD writing nothing: no length",
       "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n",
       {},
       true,
       plain + "\r\n",
       false},
      {"HEAD with 3,000 bytes: neither length nor chunks",
       "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n",
       {3000},
       true,
       plain + "\r\n",
       false},
      {"HTTP/1.0 keep-alive with a known length stays open",
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       {18},
       true,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\nContent-Length: "
       "18\r\nConnection: keep-alive\r\n\r\n" +
           Body(18),
       false},
      {"HTTP/1.0 without keep-alive closes",
       get10,
       {18},
       true,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\nContent-Length: 18\r\n\r\n" +
           Body(18),
       true},
      {"close request: Connection after Date, length and sniffed type",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
       {18},
       false,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 18\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n" +
           Body(18),
       true},
      {"close request: Connection before Transfer-Encoding",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
       {2049},
       true,
       plain + "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunk("801", 0, 2049) +
           "0\r\n\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessServer server([&c](ParsedRequest&, Reply& reply) {
      if (c.set_type) {
        reply.header.Set("Content-Type", "text/plain");
      }
      // 7,049 bytes cover the largest case, 2,000 + 5,000 = 7,000. A case that needs more has to
      // raise this, because substr cuts a piece short without complaint.
      const std::string body = Body(2049 + 5000);
      if (c.writes.size() == 1) {
        reply.SetText(body.substr(0, c.writes[0]));
      } else if (c.writes.size() > 1) {
        ScriptedBody& pieces = ScriptedBody::Attach(reply);
        // `at` carries on from piece to piece, so the pieces joined together are again the start
        // of Body, as the expected text assumes.
        std::size_t at = 0;
        for (std::size_t n : c.writes) {
          pieces.Bytes(body.substr(at, n));
          at += n;
        }
      }
    });
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send(c.request));
    // HEAD replies may announce a length with no body behind it, so the reader has to know where
    // such a reply ends.
    bool head_only = c.request.starts_with("HEAD");
    EXPECT_EQ(MaskDate(conn.ReadResponse(head_only)), c.expected);
    if (c.closes) {
      EXPECT_TRUE(conn.ClosedByPeer());
    } else {
      // Reused: the same request is answered again on this connection.
      ASSERT_TRUE(conn.Send(c.request));
      EXPECT_EQ(MaskDate(conn.ReadResponse(head_only)), c.expected);
    }
  }
}

TEST(HttpconnFraming, SentFieldsAreSanitised) {
  InProcessServer server([](ParsedRequest&, Reply& reply) {
    // CR and LF each become one space, hence the two spaces in "one  two"; sent as they are, they
    // would end the field and start a new line of the head. The reply also lists Content-Type
    // before X-Note, although it is set later.
    reply.header.Set("X-Note", "one\r\ntwo");
    reply.header.Set("Content-Type", "text/plain");
    reply.status = 201;
    reply.SetText("ok");
  });
  EXPECT_EQ(
      MaskDate(Exchange(server.Port(), "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")),
      "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nX-Note: one  two\r\nDate: "
      "<date>\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

// The connection stops pulling a body at its first refused piece: a status without a body
// refuses the first, a declared length the first that goes beyond it.
TEST(HttpconnFraming, PiecesAreRefusedForBodilessStatusesAndBeyondTheLength) {
  // Atomic because the handler's side writes the counts while the test thread reads them.
  std::atomic<int> pulled_304{0};
  std::atomic<int> pulled_len{0};
  InProcessServer server([&](ParsedRequest& request, Reply& reply) {
    const bool bodiless = request.path == "/304";
    // The callback below outlives this handler call. Capturing `pulled` by reference is still
    // sound, since it refers to the counter in the test and not to a local object.
    std::atomic<int>& pulled = bodiless ? pulled_304 : pulled_len;
    ScriptedBody& body = ScriptedBody::Attach(reply).Before([&pulled](std::size_t given) {
      // `given` is the number of pieces already handed out, so the counter keeps the index of the
      // last piece asked for: 0 means that nothing was pulled after the first.
      pulled = static_cast<int>(given);
      return true;
    });
    if (bodiless) {
      reply.header.Set("Content-Type", "text/plain");
      // Neither this length nor the type above reaches the wire: the 304 reply is expected with
      // Date alone.
      reply.header.Set("Content-Length", "5");
      reply.status = 304;
      body.Bytes("hello").Bytes("more");
    } else {
      reply.header.Set("Content-Length", "4");
      // The last "d" would fit exactly (3 + 1 = 4), so its absence from the reply shows that a
      // refusal ends the body rather than skipping one piece.
      body.Bytes("abc").Bytes("de").Bytes("d");  // 5 > 4: "de" is refused whole
    }
  });
  RawConnection conn("127.0.0.1", server.Port());
  // The 304 has to come first, because the other reply ends the connection.
  ASSERT_TRUE(conn.Send("GET /304 HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n");
  EXPECT_EQ(pulled_304, 0) << "pieces pulled after the refused one";
  // Reused; the length-limited reply is short of its length, so the connection closes.
  ASSERT_TRUE(conn.Send("GET /len HTTP/1.1\r\nHost: a\r\n\r\n"));
  // Three of the four announced bytes arrive. Keeping the connection would make the client take
  // the first byte of the next reply for the fourth.
  EXPECT_EQ(MaskDate(conn.ReadUntilClose()),
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nDate: <date>\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nabc");
  // "abc" was asked for at 0 and "de" at 1; a pull of the final "d" would have stored 2.
  EXPECT_EQ(pulled_len, 1) << "pieces pulled after the refused one";
}

}  // namespace
}  // namespace dirserve::testing
