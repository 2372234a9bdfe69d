// Head production: fields the connection adds and drops, framing, Connection
// rules and the head's byte form, as a function of the request, the sent
// fields and the first piece of body bytes, through the same StartHead and
// HeadProduction steps the response writer takes.
#include "httpconn/response_head.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace dirserve::httpconn {
namespace {

// Builds reply heads from plain values and compares them byte for byte, so a field that is
// missing, extra or out of order fails the test. Produce carries one HeadState through all the
// steps, and the head, the answer about the unread body and the final state come back together as
// an Outcome. The table covers the head's form and framing; the two tests after it cover request
// bodies left unread. The date is a fixed text so that whole heads can be compared.
constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

struct Outcome {
  std::string head;
  // The answer as it stood before the head was assembled.
  bool first_phase = false;
  HeadState state;
};

// One table row. The last two members default to false, so a row for a plain reply on a kept
// connection leaves them off; a row that expects chunking has to write close first, because the
// values go in by position.
struct Case {
  const char* name;
  HeadRequest request;
  int status;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string piece;
  // When true, the piece is the whole body and its length can be announced: 19 bytes give
  // "Content-Length: 19". When false more may follow, so without a length from the handler the
  // reply is chunked or ends with the connection.
  bool finished;
  std::string expected;
  bool close = false;
  bool chunking = false;
};

// Takes the steps in the order they depend on each other: start the state, record whether the
// handler finished, ask about the unread body, record what reading it found, then assemble. Moving
// too_large after Assemble would leave it without effect on the head.
Outcome Produce(const HeadRequest& request, int status,
                const std::vector<std::pair<std::string, std::string>>& fields,
                std::string_view piece, bool finished, bool too_large = false) {
  ResponseFields sent;
  for (const auto& [name, value] : fields) {
    // Add rather than Set, so a repeated name stays as two fields, as the row with "X-B" twice
    // needs.
    sent.Add(name, value);
  }
  Outcome out;
  StartHead(status, sent, out.state);
  // Recorded before HeadProduction is built on the same state, because the choice of framing
  // depends on it.
  out.state.handler_finished = finished;
  HeadProduction production(request, sent, piece, out.state);
  // Asked before too_large is stored: the size of the unread body is only found out by the phase
  // this answer calls for.
  out.first_phase = production.FirstUnreadBodyPhaseDue();
  // What the writer's first phase of the unread-body rule finds.
  out.state.unread_body_too_large = too_large;
  production.Assemble(kDate, out.head);
  return out;
}

// The two version flags are set as opposites, so a request is either 1.1 or 1.0. A body_length of
// 0 means no body, and the tests below pass -1 for a chunked one, whose length is not known ahead.
HeadRequest Request(bool http11, std::string_view connection = {}, std::int64_t body_length = 0) {
  HeadRequest r;
  r.at_least_http11 = http11;
  r.http10 = !http11;
  r.first_connection = connection;
  r.body_length = body_length;
  return r;
}
HeadRequest Get11(std::string_view connection = {}) { return Request(true, connection); }
HeadRequest Get10(std::string_view connection = {}) { return Request(false, connection); }
// Sets only is_head and leaves the rest to HeadRequest's own defaults; the HEAD rows rely on these
// to give an HTTP/1.1 head and a connection that stays open.
HeadRequest Head11() {
  HeadRequest r;
  r.is_head = true;
  return r;
}
// A client that announced 10 body bytes and still waits for "100 Continue". After a final reply it
// may send the body or skip it, so the next bytes on the connection could not be told from a new
// request; its row therefore expects close.
HeadRequest AwaitingContinue() {
  HeadRequest r = Request(true, {}, 10);
  r.awaiting_continue = true;
  return r;
}

// The complete Date line, spelled out apart from kDate: the two must be changed together. It is a
// std::string so that the rows can join it to literals with "+".
const std::string kD = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

// Every expected head follows one order: the handler's fields sorted by name, then what the
// connection adds, namely Date, Content-Length, a sniffed Content-Type, Connection and
// Transfer-Encoding. A handler's own Content-Length or Date is therefore found among the sorted
// fields, not at the end.
TEST(ResponseHead, Table) {
  const std::string b19(19, 'x');
  // For the HEAD row: the 100 bytes are counted for Content-Length although a reply to HEAD
  // carries no body.
  const std::string b100(100, 'x');
  // Names sort by byte value: "-" is 0x2D and "b" is 0x62, so "Ab-C" comes before "Abc". In values
  // each CR and each LF becomes a space of its own, so " a\r\nb\t" ends as "a", two spaces and "b"
  // once trimmed; left in place, a line break would end the field and let the rest of the value
  // pass as another one.
  const Case cases[] = {
      {"error reply: sent fields, then Date, then the auto length",
       Get11(),
       404,
       {{"X-Content-Type-Options", "nosniff"}, {"Content-Type", "text/plain; charset=utf-8"}},
       b19,
       true,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\n" +
           kD + "Content-Length: 19\r\n\r\n"},
      {"handler length is a sent field; byte order puts capitals first",
       Get11(),
       200,
       {{"last-modified", "L"},
        {"Content-Type", "text/css"},
        {"content-length", "6"},
        {"Accept-Ranges", "bytes"},
        {"x-content-type-options", "nosniff"},
        {"location", "/"}},
       "abcdef",
       true,
       "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 6\r\nContent-Type: text/css\r\n"
       "Last-Modified: L\r\nLocation: /\r\nX-Content-Type-Options: nosniff\r\n" +
           kD + "\r\n"},
      {"byte order: '-' before letters; equal names keep their order",
       Get11(),
       200,
       {{"Abc", "1"}, {"X-B", "first"}, {"Ab-C", "2"}, {"X-B", "second"}},
       "",
       true,
       "HTTP/1.1 200 OK\r\nAb-C: 2\r\nAbc: 1\r\nX-B: first\r\nX-B: second\r\n" + kD +
           "Content-Length: 0\r\n\r\n"},
      {"sniffed type after the length",
       Get11(),
       200,
       {},
       "<html><body>hi",
       true,
       "HTTP/1.1 200 OK\r\n" + kD +
           "Content-Length: 14\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"},
      {"an empty Content-Type counts as present: no sniffing",
       Get11(),
       200,
       {{"Content-Type", ""}},
       "<html>",
       true,
       "HTTP/1.1 200 OK\r\nContent-Type: \r\n" + kD + "Content-Length: 6\r\n\r\n"},
      {"no bytes: no sniffing, length 0",
       Get11(),
       200,
       {},
       "",
       true,
       "HTTP/1.1 200 OK\r\n" + kD + "Content-Length: 0\r\n\r\n"},
      {"HEAD that wrote bytes gets their length",
       Head11(),
       200,
       {{"Content-Type", "text/plain"}},
       b100,
       true,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + kD + "Content-Length: 100\r\n\r\n"},
      {"HEAD that wrote nothing gets no length and no framing",
       Head11(),
       200,
       {{"Content-Type", "text/plain"}},
       "",
       true,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + kD + "\r\n"},
      {"304 drops type, length and coding",
       Get11(),
       304,
       {{"Content-Type", "text/plain"},
        {"Content-Length", "5"},
        {"Transfer-Encoding", "chunked"},
        {"Last-Modified", "L"}},
       "",
       true,
       "HTTP/1.1 304 Not Modified\r\nLast-Modified: L\r\n" + kD + "\r\n"},
      {"204 drops length and coding, keeps the type",
       Get11(),
       204,
       {{"Content-Type", "text/plain"}, {"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
       "",
       true,
       "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\n" + kD + "\r\n"},
      {"1xx drops length",
       Get11(),
       103,
       {{"Content-Length", "0"}, {"Link", "</a>"}},
       "",
       true,
       "HTTP/1.1 103 status code 103\r\nLink: </a>\r\n" + kD + "\r\n"},
      {"unfinished handler on 1.1: chunked",
       Get11(),
       200,
       {{"Content-Type", "text/plain"}},
       std::string(2048, 'x'),
       false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + kD +
           "Transfer-Encoding: chunked\r\n\r\n",
       false,
       true},
      {"sent chunked coding is replaced by the connection's; a sent length goes",
       Get11(),
       200,
       {{"Transfer-Encoding", "chunked"}, {"Content-Type", "a/b"}},
       "x",
       false,
       "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\n" + kD + "Transfer-Encoding: chunked\r\n\r\n",
       false,
       true},
      {"identity coding on 1.1: close-delimited",
       Get11(),
       200,
       {{"Transfer-Encoding", "identity"}, {"Content-Type", "a/b"}},
       "x",
       false,
       "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nTransfer-Encoding: identity\r\n" + kD +
           "Connection: close\r\n\r\n",
       true},
      {"unfinished handler on 1.0: close-delimited, coding dropped, no Connection",
       Get10(),
       200,
       {{"Content-Type", "a/b"}, {"Transfer-Encoding", "gzip"}},
       "x",
       false,
       "HTTP/1.0 200 OK\r\nContent-Type: a/b\r\n" + kD + "\r\n",
       true},
      {"1.0 keep-alive with a known length",
       Get10("keep-alive"),
       200,
       {},
       "<html>",
       true,
       "HTTP/1.0 200 OK\r\n" + kD +
           "Content-Length: 6\r\nContent-Type: text/html; charset=utf-8\r\nConnection: "
           "keep-alive\r\n\r\n"},
      {"1.0 keep-alive but the handler set Connection",
       Get10("Keep-Alive"),
       200,
       {{"Connection", "x"}, {"Content-Length", "1"}},
       "a",
       false,
       "HTTP/1.0 200 OK\r\nConnection: x\r\nContent-Length: 1\r\n" + kD +
           "Content-Type: text/plain; charset=utf-8\r\n\r\n"},
      {"1.0 keep-alive with an unknown length closes",
       Get10("keep-alive"),
       200,
       {{"Content-Type", "a/b"}},
       "a",
       false,
       "HTTP/1.0 200 OK\r\nContent-Type: a/b\r\n" + kD + "\r\n",
       true},
      {"1.0 without keep-alive: closes, no Connection field",
       Get10(),
       200,
       {{"Content-Type", "a/b"}},
       "a",
       true,
       "HTTP/1.0 200 OK\r\nContent-Type: a/b\r\n" + kD + "Content-Length: 1\r\n\r\n",
       true},
      {"1.1 close request: Connection after length and type, before coding",
       Get11("foo, close"),
       200,
       {},
       "<html>",
       false,
       "HTTP/1.1 200 OK\r\n" + kD +
           "Content-Type: text/html; charset=utf-8\r\nConnection: close\r\nTransfer-Encoding: "
           "chunked\r\n\r\n",
       true,
       true},
      {"handler Connection: close is kept as sent",
       Get11(),
       200,
       {{"Connection", "close"}},
       "",
       true,
       "HTTP/1.1 200 OK\r\nConnection: close\r\n" + kD + "Content-Length: 0\r\n\r\n",
       true},
      {"other handler Connection values give way to close",
       Get11("close"),
       200,
       {{"Connection", "keep-alive"}},
       "",
       true,
       "HTTP/1.1 200 OK\r\n" + kD + "Content-Length: 0\r\nConnection: close\r\n\r\n",
       true},
      {"CR and LF in values become spaces; values are trimmed",
       Get11(),
       200,
       {{"X-Note", " a\r\nb\t"}, {"X-End", "c\r\n"}},
       "",
       true,
       "HTTP/1.1 200 OK\r\nX-End: c\r\nX-Note: a  b\r\n" + kD + "Content-Length: 0\r\n\r\n"},
      {"line breaks anywhere in longer values become spaces",
       Get11(),
       200,
       {{"X-A", "abcdefgh\rijklmnop\nq"}, {"X-B", "abcdefg\nh"}, {"X-C", "abcdefghijklmnopq"}},
       "",
       true,
       "HTTP/1.1 200 OK\r\nX-A: abcdefgh ijklmnop q\r\nX-B: abcdefg h\r\n"
       "X-C: abcdefghijklmnopq\r\n" +
           kD + "Content-Length: 0\r\n\r\n"},
      {"a handler Date replaces the connection's",
       Get11(),
       200,
       {{"Date", "then"}},
       "",
       true,
       "HTTP/1.1 200 OK\r\nDate: then\r\nContent-Length: 0\r\n\r\n"},
      {"awaiting continuation: close",
       AwaitingContinue(),
       200,
       {},
       "",
       true,
       "HTTP/1.1 200 OK\r\n" + kD + "Content-Length: 0\r\nConnection: close\r\n\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = Produce(c.request, c.status, c.fields, c.piece, c.finished);
    EXPECT_EQ(out.head, c.expected);
    // Checked apart from the text because the head does not always show it: several HTTP/1.0 rows
    // close without a Connection field, as closing is that version's default.
    EXPECT_EQ(out.state.close_after_reply, c.close);
    EXPECT_EQ(out.state.chunking, c.chunking);
  }
}

// Reading the rest of a request body only pays when another request can follow on the connection.
// The phase is due when a body is there and nothing has already decided to close.
TEST(ResponseHead, UnreadBodyRuleRunsOnlyForAReusableConnection) {
  HeadRequest post = Request(true, {}, 100);
  EXPECT_TRUE(Produce(post, 200, {}, "", true).first_phase);
  // The same 100-byte body, but the client asked for close, so nothing is gained by reading it.
  HeadRequest post_close = Request(true, "close", 100);
  EXPECT_FALSE(Produce(post_close, 200, {}, "", true).first_phase);
  // No body at all, so nothing is left to read even though the connection stays open.
  EXPECT_FALSE(Produce(Get11(), 200, {}, "", true).first_phase);
  // An unknown length still counts as a body. The handler's "Connection: close" is enough to call
  // the phase off, and without that field the same request makes it due.
  HeadRequest chunked = Request(true, {}, -1);
  EXPECT_FALSE(Produce(chunked, 200, {{"Connection", "close"}}, "", true).first_phase);
  EXPECT_TRUE(Produce(chunked, 200, {}, "", true).first_phase);
}

// Passes too_large as true, as if the unread body had proved too long to read through. The rest of
// that body would be taken for the next request, so the connection has to close whatever client
// and handler wanted.
TEST(ResponseHead, TooLargeBodyForcesCloseOnEveryVersion) {
  // Client and handler both ask for keep-alive here. The handler's field is dropped and
  // "Connection: close" is written out, unlike the ordinary HTTP/1.0 closes in the table, which
  // stay silent.
  HeadRequest keep10 = Request(false, "keep-alive", 300000);
  Outcome out = Produce(keep10, 200, {{"Connection", "keep-alive"}}, "ok", true, true);
  EXPECT_EQ(out.head, "HTTP/1.0 200 OK\r\n" + kD +
                          "Content-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Connection: close\r\n\r\n");
  EXPECT_TRUE(out.state.close_after_reply);

  // On HTTP/1.1 nothing else in this request or reply asks for close, so the flag alone must bring
  // it about. The handler's Content-Type rules out sniffing, which is why Connection follows the
  // length directly.
  HeadRequest post = Request(true, {}, 300000);
  out = Produce(post, 200, {{"Content-Type", "a/b"}}, "ok", true, true);
  EXPECT_EQ(out.head, "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\n" + kD +
                          "Content-Length: 2\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace dirserve::httpconn
