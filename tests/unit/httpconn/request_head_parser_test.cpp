// The request head reader: whole messages with the parsed fields or the exact
// reply they get, fed whole, byte by byte and split at every boundary.
#include "httpconn/request_head_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dirserve::httpconn {
namespace {

// The shared tail of the status line and the header fields. It carries no Content-Length, so the
// end of the body is marked by the closing of the connection that the reply announces.
const std::string kFields =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
const std::string k400 = "HTTP/1.1 400 Bad Request" + kFields + "400 Bad Request";
const std::string k431 = "HTTP/1.1 431 Request Header Fields Too Large" + kFields +
                         "431 Request Header Fields Too Large";

std::string Reply400(const std::string& reason) {
  return "HTTP/1.1 400 Bad Request: " + reason + kFields + "400 Bad Request: " + reason;
}

// How the input stops after the last piece: kOpen makes no further call, kEof reports the end of
// input, and kLimit first counts the whole remaining allowance as read and then reports the end.
enum class End { kOpen, kEof, kLimit };

struct Outcome {
  std::string text;  // a one-line summary of the result
  // Bytes that Feed took, not bytes offered; the difference is what a caller must keep for the
  // body or the next message.
  std::size_t consumed = 0;
  ParsedRequest request;
};

// Prints the query, host and preface only when they are there, so an empty Host leaves no host= at
// all. A chunked body has length -1 and shows as body=-1C, a length of 5 as body=5L, and an empty
// body as body=0 with no letter. The list at the end shows the fields still in the store, which is
// how the tables see that Host, Transfer-Encoding or a repeated length was removed.
std::string Summarise(const ParsedRequest& r) {
  std::string s = std::string(r.method) + " " + std::string(r.target) + " path=";
  s += r.path;
  if (r.has_query) s += " query=" + std::string(r.raw_query);
  s += " v" + std::to_string(r.version_major) + "." + std::to_string(r.version_minor);
  if (!r.host.empty()) s += " host=" + std::string(r.host);
  s += " body=" + std::to_string(r.body_length);
  if (r.body_framing == BodyFraming::kLength) s += "L";
  if (r.body_framing == BodyFraming::kChunked) s += "C";
  if (r.preface) s += " preface";
  s += " [";
  for (const auto& e : r.header.Entries())
    s += std::string(e.name) + ": " + std::string(e.value) + "|";
  return s + "]";
}

// Compares complete replies byte for byte, so a wrong space or header line falls through to the
// last return, which prints what came instead.
std::string NameReply(std::string_view reply) {
  if (reply == k400) return "400";
  if (reply == k431) return "431";
  for (const char* reason :
       {"unsupported protocol version", "missing required Host header", "too many Host headers",
        "malformed Host header", "invalid header name", "invalid header value"}) {
    if (reply == Reply400(reason)) return std::string("400: ") + reason;
  }
  return "unknown reply: " + std::string(reply);
}

// There is no default, which lets compilers that warn about unhandled enumerators point here when
// a fault is added; the return after the switch covers values outside the list.
const char* FaultName(HeadFault fault) {
  switch (fault) {
    case HeadFault::kNone:
      return "no fault";
    case HeadFault::kRequestLineShape:
      return "request line shape";
    case HeadFault::kMethod:
      return "method";
    case HeadFault::kTarget:
      return "target";
    case HeadFault::kVersion:
      return "version";
    case HeadFault::kContinuationFirst:
      return "continuation first";
    case HeadFault::kFieldWithoutColon:
      return "field without colon";
    case HeadFault::kUnfinished:
      return "unfinished";
    case HeadFault::kTransferEncoding:
      return "transfer-encoding";
    case HeadFault::kContentLength:
      return "content-length";
    case HeadFault::kLengthOnHead:
      return "length on HEAD";
    case HeadFault::kTrailer:
      return "trailer";
    case HeadFault::kAcceptance:
      return "acceptance";
  }
  return "?";
}

// "400 (method)", "431 (unfinished)": the reply and the rule that fired. A 400 with a reason
// names its rule in the reply; it must come from the acceptance checks.
std::string NameRejection(const RequestHeadParser& parser) {
  std::string text = NameReply(parser.RejectionReply());
  // The flag must be set exactly when the reply is 431; otherwise the added text makes the
  // comparison with the expected text fail, and no separate assertion is needed.
  if (parser.RejectedAsTooLarge() != (text == "431")) text += " (wrong size flag)";
  const bool with_reason = text.starts_with("400: ");
  if (with_reason != (parser.Fault() == HeadFault::kAcceptance)) {
    text += " (wrong fault: " + std::string(FaultName(parser.Fault())) + ")";
  } else if (!with_reason) {
    text += " (" + std::string(FaultName(parser.Fault())) + ")";
  }
  return text;
}

// Runs one parser over the pieces in order and reduces the result to text. Pieces after a decision
// are skipped, since the inner loop runs only while the status is kNeedMore.
Outcome Parse(const std::vector<std::string_view>& pieces, End end, bool after_post = false) {
  RequestHeadParser parser;
  parser.Reset(after_post);
  Outcome out;
  for (std::string_view piece : pieces) {
    while (!piece.empty() && parser.Status() == HeadStatus::kNeedMore) {
      std::size_t n = parser.Feed(piece);
      // Guards against an endless loop when Feed takes nothing and still wants more; the bytes
      // left in that piece are given up.
      if (n == 0) break;
      out.consumed += n;
      piece.remove_prefix(n);
    }
  }
  // The count goes up only after the pieces were fed, so a fault already found in them keeps its
  // 400. Counting before Feed can turn the same fault into a 431.
  if (end == End::kLimit) parser.CountRead(parser.ReadAllowance());
  if (end != End::kOpen) parser.EndOfInput();
  switch (parser.Status()) {
    case HeadStatus::kNeedMore:
      out.text = "need more";
      break;
    case HeadStatus::kSilentClose:
      out.text = "silent close";
      break;
    case HeadStatus::kRejected:
      out.text = NameRejection(parser);
      break;
    case HeadStatus::kComplete:
      // Taken out before the parser goes away at the return. HeadLimit reads a field of this
      // request afterwards, so the request may not depend on the parser.
      out.request = parser.TakeRequest();
      out.text = Summarise(out.request);
      break;
  }
  return out;
}

// Runs `message` whole, byte by byte and in two pieces at every boundary; every way must agree
// (on the bytes taken too, where a request results: after a rejection they do not matter).
Outcome RunEveryWay(std::string_view message, End end, bool after_post = false) {
  Outcome whole = Parse({message}, end, after_post);
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < message.size(); ++i) bytes.push_back(message.substr(i, 1));
  Outcome single = Parse(bytes, end, after_post);
  EXPECT_EQ(single.text, whole.text) << "byte by byte";
  // Parse fills the request only for kComplete, and an empty method is itself rejected, so a
  // method that is not empty means a complete head.
  const bool complete = whole.request.method.size() > 0;
  EXPECT_TRUE(!complete || single.consumed == whole.consumed) << "byte by byte";
  // A message of 18 bytes is parsed 19 times in all: once whole, once by single bytes and in 17
  // splits. The work grows with the square of the length, so very long heads are better given to
  // Parse directly.
  for (std::size_t k = 1; k < message.size(); ++k) {
    Outcome split = Parse({message.substr(0, k), message.substr(k)}, end, after_post);
    EXPECT_EQ(split.text, whole.text) << "split at " << k;
    EXPECT_TRUE(!complete || split.consumed == whole.consumed) << "split at " << k;
  }
  return whole;
}

struct Case {
  const char* name;
  std::string message;
  std::string expected;
  End end = End::kOpen;
};

void RunTable(const std::vector<Case>& cases, bool after_post = false) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunEveryWay(c.message, c.end, after_post).text, c.expected);
  }
}

TEST(RequestHeadParser, FixedReplyBytes) {
  RequestHeadParser parser;
  parser.Feed("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(parser.RejectionReply(),
            "HTTP/1.1 400 Bad Request: missing required Host header\r\nContent-Type: text/plain; "
            "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: missing required Host "
            "header");
  // That is 54 bytes of status line, 64 of kFields and 45 of body.
  EXPECT_EQ(parser.RejectionReply().size(), 163u);
  EXPECT_FALSE(parser.RejectedAsTooLarge());
  parser.Reset(false);
  parser.Feed("GET / HTTP/1.1\r\n");
  // With the count at the limit, the end of input means a head that is too large rather than one
  // cut short, which would be a plain 400.
  parser.CountRead(kRequestHeadLimit);
  parser.EndOfInput();
  EXPECT_EQ(parser.RejectionReply().size(), 143u);
  EXPECT_TRUE(parser.RejectedAsTooLarge());
  EXPECT_EQ(parser.RejectionReply(), k431);
}

// Version numbers that cannot be read are a version fault, while readable ones outside major
// version 1 get the reply with a reason. A minor above 1 is reported as 1. The HTTP/2 preface
// passes as PRI with the target *, and its flag also needs the exact version text and no fields:
// HTTP/2.00 gets past the version check with that method and target, yet then fails for want of a
// Host.
TEST(RequestHeadParser, RequestLineAndVersion) {
  RunTable({
      {"1.1 with Host", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / path=/ v1.1 host=a body=0 []"},
      {"1.0 without Host", "GET / HTTP/1.0\r\n\r\n", "GET / path=/ v1.0 body=0 []"},
      {"1.1 without Host", "GET / HTTP/1.1\r\n\r\n", "400: missing required Host header"},
      {"bare LF line ends", "GET /x HTTP/1.0\n\n", "GET /x path=/x v1.0 body=0 []"},
      {"minor 7 served as 1.1", "GET / HTTP/1.7\r\nHost: a\r\n\r\n",
       "GET / path=/ v1.1 host=a body=0 []"},
      {"leading zero", "GET / HTTP/1.01\r\nHost: a\r\n\r\n", "GET / path=/ v1.1 host=a body=0 []"},
      {"signs", "GET / HTTP/+1.-0\r\n\r\n", "GET / path=/ v1.0 body=0 []"},
      {"largest minor", "GET / HTTP/1.1000000\r\nHost: a\r\n\r\n",
       "GET / path=/ v1.1 host=a body=0 []"},
      {"minor too large", "GET / HTTP/1.1000001\r\nHost: a\r\n\r\n", "400 (version)"},
      {"negative minor", "GET / HTTP/1.-1\r\n\r\n", "400 (version)"},
      {"2.0", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", "400: unsupported protocol version"},
      {"0.9", "GET / HTTP/0.9\r\nHost: a\r\n\r\n", "400: unsupported protocol version"},
      {"lower-case version", "GET / http/1.1\r\nHost: a\r\n\r\n", "400 (version)"},
      {"no version", "GET /\r\nHost: a\r\n\r\n", "400 (request line shape)"},
      {"no dot", "GET / HTTP/1\r\n\r\n", "400 (version)"},
      {"second dot", "GET / HTTP/1.1.1\r\n\r\n", "400 (version)"},
      {"space after version", "GET / HTTP/1.1 \r\nHost: a\r\n\r\n", "400 (version)"},
      {"CR kept inside the line", "GET / HTTP/1.0\r\r\n\r\n", "400 (version)"},
      {"empty target", "GET  / HTTP/1.0\r\n\r\n", "400 (target)"},
      {"empty method", " / HTTP/1.0\r\n\r\n", "400 (method)"},
      {"method not a token", "G(T / HTTP/1.0\r\n\r\n", "400 (method)"},
      {"method case kept", "get / HTTP/1.0\r\n\r\n", "get / path=/ v1.0 body=0 []"},
      {"empty line first", "\r\nGET / HTTP/1.0\r\n\r\n", "400 (request line shape)"},
      {"preface proper", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "PRI * path=* v2.0 body=0 preface []"},
      {"preface with a field", "PRI * HTTP/2.0\r\nHost: a\r\n\r\n",
       "PRI * path=* v2.0 host=a body=0 []"},
      {"preface spelled otherwise", "PRI * HTTP/2.00\r\n\r\n", "400: missing required Host header"},
      {"PRI with another target", "PRI / HTTP/2.0\r\n\r\n", "400: unsupported protocol version"},
      {"CONNECT needs no Host", "CONNECT example.com:443 HTTP/1.1\r\n\r\n",
       "CONNECT example.com:443 path= v1.1 host=example.com:443 body=0 []"},
      {"absolute-form host wins", "GET http://t.example/x?q HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET http://t.example/x?q path=/x query=q v1.1 host=t.example body=0 []"},
      {"bad escape", "GET /a%zz HTTP/1.0\r\n\r\n", "400 (target)"},
      {"decoded slash", "GET /a%2Fb HTTP/1.0\r\n\r\n", "GET /a%2Fb path=/a/b v1.0 body=0 []"},
      {"hash stays", "GET /a#b HTTP/1.0\r\n\r\n", "GET /a#b path=/a#b v1.0 body=0 []"},
  });
}

TEST(RequestHeadParser, RequestLineFaultIsFinalBeforeTheHeaders) {
  // The request line is judged as soon as it ends, whatever follows (or never comes).
  EXPECT_EQ(Parse({"GET / http/1.1\r\n"}, End::kOpen).text, "400 (version)");
  // Unlike the line above, a sound request line decides nothing yet, not even that Host is
  // missing.
  EXPECT_EQ(Parse({"GET / HTTP/1.1\r\n"}, End::kOpen).text, "need more");
  EXPECT_EQ(Parse({"GET / http/1.1\r\nX: y"}, End::kLimit).text, "400 (version)");
}

// A field ends only when the next line is seen not to continue it. So NoColon and its line end at
// the limit give 431 (unfinished), and one more byte, X, brings out the missing colon.
// Continuations are joined with one space before the colon is looked for: "Foo" and " x: y" become
// "Foo x: y", and the name "Foo x" is refused. Host is checked before the names, whatever the
// order of the lines.
TEST(RequestHeadParser, HeaderBlock) {
  RunTable({
      {"space before colon", "GET / HTTP/1.0\r\nFoo : bar\r\n\r\n",
       "GET / path=/ v1.0 body=0 [Foo: bar|]"},
      {"names canonical, values trimmed, order kept",
       "GET / HTTP/1.0\r\nx-FOO-bar:\t a b \t\r\naccept: 1\r\nX-Foo-Bar: c\r\n\r\n",
       "GET / path=/ v1.0 body=0 [X-Foo-Bar: a b|Accept: 1|X-Foo-Bar: c|]"},
      {"continuation lines", "GET / HTTP/1.0\r\nX: a  \r\n  b \r\n\tc\r\nY: d\r\n\r\n",
       "GET / path=/ v1.0 body=0 [X: a b c|Y: d|]"},
      {"colon on the continuation", "GET / HTTP/1.0\r\nFoo\r\n x: y\r\n\r\n",
       "400: invalid header name"},
      {"first line continues nothing", "GET / HTTP/1.0\r\n X: a\r\n\r\n",
       "400 (continuation first)"},
      {"no colon", "GET / HTTP/1.0\r\nFoo\r\n\r\n", "400 (field without colon)"},
      {"empty name ignored", "GET / HTTP/1.0\r\n: v\r\nA: b\r\n\r\n",
       "GET / path=/ v1.0 body=0 [A: b|]"},
      {"empty value", "GET / HTTP/1.0\r\nA:\r\n\r\n", "GET / path=/ v1.0 body=0 [A: |]"},
      {"space in name", "GET / HTTP/1.0\r\nBad Name: x\r\n\r\n", "400: invalid header name"},
      {"tab before colon", "GET / HTTP/1.0\r\nFoo\t: x\r\n\r\n", "400: invalid header name"},
      {"lone CR in value", "GET / HTTP/1.0\r\nX: a\rb\r\n\r\n", "400: invalid header value"},
      {"DEL in value", "GET / HTTP/1.0\r\nX: a\x7f\r\n\r\n", "400: invalid header value"},
      {"high bytes and tab allowed", "GET / HTTP/1.0\r\nX: \xc3\xa9\tz\r\n\r\n",
       "GET / path=/ v1.0 body=0 [X: \xc3\xa9\tz|]"},
      // Lines longer than the pieces a line is looked at in, with more than one colon.
      {"control byte deep in a long value",
       "GET http://h:1/ HTTP/1.0\r\nX-Long-Field-Name: a:" + std::string(40, 'b') + "\x01c\r\n\r\n",
       "400: invalid header value"},
      {"long value kept whole",
       "GET / HTTP/1.0\r\nx-long-field-name-here:" + std::string(150, 'v') + ":\t\r\n\r\n",
       "GET / path=/ v1.0 body=0 [X-Long-Field-Name-Here: " + std::string(150, 'v') + ":|]"},
      {"Host removed", "GET / HTTP/1.1\r\nA: 1\r\nhOST: h:8\r\n\r\n",
       "GET / path=/ v1.1 host=h:8 body=0 [A: 1|]"},
      {"empty Host passes", "GET / HTTP/1.1\r\nHost:\r\n\r\n", "GET / path=/ v1.1 body=0 []"},
      {"two Hosts on 1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n",
       "400: too many Host headers"},
      {"space in Host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", "400: malformed Host header"},
      {"Host checks before names", "GET / HTTP/1.1\r\nBad Name: x\r\nHost: a b\r\n\r\n",
       "400: malformed Host header"},
      {"version before Host", "GET / HTTP/3.0\r\n\r\n", "400: unsupported protocol version"},
      {"stream ends in the header block", "GET / HTTP/1.1\r\nHost: a\r\n", "400 (unfinished)",
       End::kEof},
      {"stream ends in the request line", "GET / HTTP/1.1", "400 (unfinished)", End::kEof},
      {"head limit in the header block", "GET / HTTP/1.1\r\nHost: a\r\nX", "431 (unfinished)",
       End::kLimit},
      {"head limit before a field is known complete", "GET / HTTP/1.0\r\nNoColon\r\n",
       "431 (unfinished)", End::kLimit},
      {"field fault seen before the limit", "GET / HTTP/1.0\r\nNoColon\r\nX",
       "400 (field without colon)", End::kLimit},
  });
}

// Framing faults win over a missing Host. An accepted chunked removes the lengths, so a length of
// 5 beside it still gives body=-1C; on HTTP/1.0 Transfer-Encoding is dropped without effect and
// the length of 3 counts. Repeated lengths must agree and shrink to one. HEAD gets no body: a
// length of 3 is refused, and with chunked the body is 0 and the bytes after the head are left
// alone.
TEST(RequestHeadParser, BodyFraming) {
  RunTable({
      {"length", "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\n",
       "POST / path=/ v1.0 body=5L [Content-Length: 5|]"},
      {"zero length", "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
       "POST / path=/ v1.0 body=0 [Content-Length: 0|]"},
      {"plus sign", "POST / HTTP/1.0\r\nContent-Length: +7\r\n\r\n",
       "POST / path=/ v1.0 body=7L [Content-Length: +7|]"},
      {"equal lengths reduced",
       "POST / HTTP/1.0\r\nContent-Length: 5\r\nA: b\r\nContent-Length: 5\r\n\r\n",
       "POST / path=/ v1.0 body=5L [Content-Length: 5|A: b|]"},
      {"different lengths", "POST / HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       "400 (content-length)"},
      {"negative length", "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", "400 (content-length)"},
      {"not a number", "POST / HTTP/1.0\r\nContent-Length: 1x\r\n\r\n", "400 (content-length)"},
      {"length overflows", "POST / HTTP/1.0\r\nContent-Length: 9223372036854775808\r\n\r\n",
       "400 (content-length)"},
      {"empty length dropped", "POST / HTTP/1.0\r\nContent-Length:\r\n\r\n",
       "POST / path=/ v1.0 body=0 []"},
      {"chunked drops lengths",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: Chunked\r\n\r\n",
       "POST / path=/ v1.1 host=a body=-1C []"},
      {"identity ends the list",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, identity, gzip\r\n\r\n",
       "POST / path=/ v1.1 host=a body=-1C []"},
      {"only the first value counts",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: "
       "gzip\r\nContent-Length: 2\r\n\r\n",
       "POST / path=/ v1.1 host=a body=2L [Content-Length: 2|]"},
      {"gzip, chunked", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "400 (transfer-encoding)"},
      {"chunked twice", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
       "400 (transfer-encoding)"},
      {"framing before Host check", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       "400 (transfer-encoding)"},
      {"ignored on 1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n",
       "POST / path=/ v1.0 body=3L [Content-Length: 3|]"},
      {"HEAD with length 3", "HEAD / HTTP/1.0\r\nContent-Length: 3\r\n\r\n",
       "400 (length on HEAD)"},
      {"HEAD with length 0", "HEAD / HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
       "HEAD / path=/ v1.0 body=0 [Content-Length: 0|]"},
      {"HEAD chunked has no body",
       "HEAD / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n",
       "HEAD / path=/ v1.1 host=a body=0 []"},
      {"trailer without chunked", "POST / HTTP/1.1\r\nHost: a\r\nTrailer: X-Sum\r\n\r\n",
       "400 (trailer)"},
      {"trailer with chunked",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTrailer: x-sum, , b\r\n\r\n",
       "POST / path=/ v1.1 host=a body=-1C []"},
      {"forbidden trailer name",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTrailer: a, "
       "content-LENGTH\r\n\r\n",
       "400 (trailer)"},
      {"empty trailer list", "POST / HTTP/1.1\r\nHost: a\r\nTrailer: ,\r\n\r\n",
       "POST / path=/ v1.1 host=a body=0 []"},
  });
}

// A connection can carry one message after another, so a byte taken too many would be lost to the
// body or to the next request.
TEST(RequestHeadParser, TakesNoByteAfterTheHead) {
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  for (std::string rest : {"", "GET / HTTP/1.1\r\n", "\r\n", "body"}) {
    EXPECT_EQ(RunEveryWay(head + rest, End::kOpen).consumed, head.size()) << rest;
  }
  // The preface counts as a head of 14 characters and two line ends; the six bytes of SM and its
  // line ends stay with the caller.
  EXPECT_EQ(RunEveryWay("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", End::kOpen).consumed, 18u);
}

// With the flag given to Reset, up to four CR or LF bytes before the request line are dropped, in
// any order. Of three CR LF pairs the first two go and the third is an empty request line, hence
// the shape fault. If the input ends after dropped bytes alone, it counts as no request and gets
// no reply.
TEST(RequestHeadParser, LeadingEmptyLinesAfterPost) {
  RunTable(
      {
          {"CR LF dropped", "\r\nGET / HTTP/1.0\r\n\r\n", "GET / path=/ v1.0 body=0 []"},
          {"mixed CR and LF", "\n\r\rGET / HTTP/1.0\r\n\r\n", "GET / path=/ v1.0 body=0 []"},
          {"at most four dropped", "\r\n\r\n\r\nGET / HTTP/1.0\r\n\r\n",
           "400 (request line shape)"},
          {"only CR LF, then the end", "\r\n\r\n", "silent close", End::kEof},
          {"nothing at all", "", "silent close", End::kEof},
          {"a fifth byte counts", "\r\n\r\n\n", "400 (request line shape)", End::kEof},
      },
      true);
  // Dropped bytes count as taken: 2, and then 18 for the head. A caller that advanced by the head
  // alone would read the last two bytes again.
  EXPECT_EQ(Parse({"\r\nGET / HTTP/1.0\r\n\r\n"}, End::kOpen, true).consumed, 20u);
}

TEST(RequestHeadParser, EndOfStream) {
  EXPECT_EQ(Parse({}, End::kEof).text, "silent close");
  EXPECT_EQ(Parse({"G"}, End::kEof).text, "400 (unfinished)");
  // Without the flag the CR LF is an empty request line, judged before the end is reported, so
  // this is no silent close.
  EXPECT_EQ(Parse({"\r\n"}, End::kEof).text, "400 (request line shape)");
}

TEST(RequestHeadParser, HeadLimit) {
  // The caller stops at the limit and reports it; a head complete within it is served.
  const std::string line = "GET / HTTP/1.1\r\nHost: a\r\n";
  // Builds a head of exactly the given size by stretching the value of X. The fixed parts are 25
  // bytes of line, 3 of name, colon and space, and 4 at the end, so a size below 32 would wrap the
  // unsigned subtraction.
  auto head_of = [&](std::size_t size) {
    std::string h = line + "X: ";
    h.append(size - h.size() - 4, 'a');
    return h + "\r\n\r\n";
  };
  // Cuts the bytes into reads of 4096, so 1048576 bytes become 256 pieces. The views point into
  // the argument, which must live until Parse returns.
  auto feed_in_reads = [](const std::string& bytes, End end) {
    std::vector<std::string_view> reads;
    for (std::size_t i = 0; i < bytes.size(); i += 4096) {
      reads.push_back(std::string_view(bytes).substr(i, 4096));
    }
    return Parse(reads, end);
  };
  std::string mib = head_of(1048576);
  Outcome served = feed_in_reads(mib, End::kOpen);
  EXPECT_EQ(served.consumed, mib.size());
  EXPECT_EQ(served.request.header.Get("X").size(), 1048576 - line.size() - 7);

  std::string at_limit = head_of(kRequestHeadLimit);
  // A head that fills the limit exactly is complete before the limit is reported, so neither the
  // count nor the end of input may undo it.
  EXPECT_EQ(feed_in_reads(at_limit, End::kLimit).consumed, kRequestHeadLimit);
  EXPECT_TRUE(feed_in_reads(at_limit, End::kLimit).text.starts_with("GET / path=/ v1.1 host=a"));

  // Swaps the last LF for a letter: the size stays at the limit, but the empty line that ends the
  // head never comes.
  std::string cut = at_limit.substr(0, kRequestHeadLimit - 1) + "a";
  EXPECT_EQ(feed_in_reads(cut, End::kLimit).text, "431 (unfinished)");
  // A request line that never ends is too large, whatever is wrong with it.
  EXPECT_EQ(feed_in_reads(std::string(kRequestHeadLimit, 'G'), End::kLimit).text,
            "431 (unfinished)");
}

// The read that brings the count to the limit: whatever its bytes show to be malformed is a 431,
// while the version and acceptance checks keep their reasons and a sound head is served.
TEST(RequestHeadParser, FaultsFoundInTheReadThatReachedTheLimit) {
  const std::string before = "GET / HTTP/1.1\r\nHost: a\r\nX: v";
  struct LimitCase {
    const char* name;
    std::string last_read;
    std::string expected;
  };
  const std::vector<LimitCase> cases = {
      {"field without colon, next line begun", "\r\nNoColon\r\nY", "431 (field without colon)"},
      {"sound head is served", "\r\n\r\n", "GET / path=/ v1.1 host=a body=0 [X: v|]"},
      {"framing fault in a complete head", "\r\nTransfer-Encoding: gzip\r\n\r\n",
       "431 (transfer-encoding)"},
      {"differing lengths", "\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "431 (content-length)"},
      {"invalid name keeps its reason", "\r\nBad Name: x\r\n\r\n", "400: invalid header name"},
      {"extra Host keeps its reason", "\r\nHost: b\r\n\r\n", "400: too many Host headers"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    RequestHeadParser parser;
    parser.Reset(false);
    // Stops here if a byte was refused, because the rows rest on a parser that still waits in the
    // middle of X.
    ASSERT_EQ(parser.Feed(before), before.size());
    // Must come before the last Feed, so that the count stands at the limit while the fault is
    // found. A missing colon gives 431 here but 400 in HeaderBlock, where the count follows the
    // bytes.
    parser.CountRead(kRequestHeadLimit);
    parser.Feed(c.last_read);
    Outcome out;
    if (parser.Status() == HeadStatus::kComplete) {
      out.text = Summarise(parser.TakeRequest());
    } else {
      out.text = parser.Status() == HeadStatus::kRejected ? NameRejection(parser) : "need more";
    }
    EXPECT_EQ(out.text, c.expected);
  }
  // A request line judged in that read is too large as well.
  RequestHeadParser parser;
  parser.Reset(false);
  parser.CountRead(kRequestHeadLimit);
  parser.Feed("GET / http/1.1\r\n");
  EXPECT_EQ(parser.RejectionReply(), k431);
  // The reply hides the cause, but the fault still names the rule that fired.
  EXPECT_EQ(parser.Fault(), HeadFault::kVersion);
}

TEST(RequestHeadParser, ResetStartsAFreshHead) {
  RequestHeadParser parser;
  // Leaves a Host stored and a field half read, so either would show up in the next request if
  // Reset kept it.
  parser.Feed("GET / HTTP/1.1\r\nHost: a\r\nX: partial");
  parser.Reset(false);
  parser.Feed("GET /b HTTP/1.0\r\n\r\n");
  ASSERT_EQ(parser.Status(), HeadStatus::kComplete);
  ParsedRequest r = parser.TakeRequest();
  EXPECT_EQ(r.path, "/b");
  EXPECT_TRUE(r.header.Empty());
  // A finished parser takes nothing more, even after its request was handed out.
  EXPECT_EQ(parser.Feed("more"), 0u);
}

}  // namespace
}  // namespace dirserve::httpconn
