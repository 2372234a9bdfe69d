// The request loop on the wire with test handlers: reuse and pipelining,
// request bodies left unread or read before the reply with a limit, the Expect
// rule, the head limit count, the closing manners and faults in a handler or
// in the middle of its body.
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "httpconn/pooled_buffer.h"
#include "httpconn/request_head_parser.h"
#include "support/inprocess_server.h"
#include "support/raw_client.h"
#include "support/scripted_body.h"

namespace dirserve::testing {
namespace {

using httpconn::ParsedRequest;
using httpconn::Reply;

// Answers with the request path as a text/plain body.
void EchoPath(ParsedRequest& request, Reply& reply) {
  reply.header.Set("Content-Type", "text/plain");
  reply.SetText(request.path);
}

std::string EchoReply(std::string_view path, std::string_view extra = {}) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\nContent-Length: " +
         std::to_string(path.size()) + "\r\n" + std::string(extra) + "\r\n" + std::string(path);
}

// After the peer's end of stream: milliseconds until the server has dropped the connection
// (a send fails), or -1 after 3 s.
long MillisUntilDropped(RawConnection& conn) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) {
    if (::send(conn.Fd(), "x", 1, MSG_NOSIGNAL) < 0) {
      return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(HttpconnConnection, PipelinedRequestsAreAnsweredInOrder) {
  InProcessServer server(EchoPath);
  RawConnection conn("127.0.0.1", server.Port());
  ASSERT_TRUE(
      conn.Send("GET /one HTTP/1.1\r\nHost: a\r\n\r\nGET /two HTTP/1.1\r\nHost: a\r\n\r\n"
                "GET /three HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/one"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/two"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/three"));
  EXPECT_FALSE(conn.ClosedByPeer(std::chrono::milliseconds(100)));
}

// An idle connection waits without the reactor looking at its socket again, which is sound only
// after a read that came back short: a batch that fills the read buffer to the byte, its last
// request ending there, leaves the request after it in the socket with no new readiness edge.
TEST(HttpconnConnection, PipelinedBatchFillingTheReadBufferExactlyIsAnsweredWhole) {
  InProcessServer server(EchoPath);
  RawConnection conn("127.0.0.1", server.Port());
  // Idle once first, so that the batch wakes a connection that waited between requests.
  ASSERT_TRUE(conn.Send("GET /first HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/first"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const std::string frame = " HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::size_t per_request = 64;
  const std::size_t count = httpconn::kIoBufferSize / per_request;
  std::string batch;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) {
    std::string path = "/" + std::to_string(i);
    path.resize(per_request - frame.size() - 4, 'p');
    paths.push_back(path);
    batch.append("GET ").append(path).append(frame);
  }
  ASSERT_EQ(batch.size(), httpconn::kIoBufferSize);
  paths.push_back("/after");
  batch += "GET /after" + frame;
  ASSERT_TRUE(conn.Send(batch));
  for (const std::string& path : paths) {
    ASSERT_EQ(MaskDate(conn.ReadResponse()), EchoReply(path)) << path;
  }
}

TEST(HttpconnConnection, UnreadBodiesAreSkippedToTheNextRequest) {
  InProcessServer server(EchoPath);
  const std::string next = "GET /next HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string cases[] = {
      "POST /len HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'),
      "POST /len HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n",
      // After a POST, a stray CR LF before the next request line is dropped.
      "POST /len HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc\r\n",
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send(request + next));
    EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/len"));
    EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/next"));
  }
}

TEST(HttpconnConnection, LargeUnreadBodyClosesWithHalfCloseAndPause) {
  InProcessServer server(EchoPath);
  RawConnection conn("127.0.0.1", server.Port());
  ASSERT_TRUE(conn.Send("POST /big HTTP/1.1\r\nHost: a\r\nContent-Length: 300000\r\n\r\n" +
                        std::string(1000, 'b')));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/big", "Connection: close\r\n"));
  ASSERT_TRUE(conn.ClosedByPeer());
  long dropped = MillisUntilDropped(conn);
  EXPECT_GE(dropped, 400);
  EXPECT_LT(dropped, 2500);
}

// A chunked body of `n` data bytes in chunks of at most 4,000, without its last chunk.
std::string ChunkedData(std::size_t n) {
  std::string out;
  while (n > 0) {
    std::size_t k = n < 4000 ? n : 4000;
    char size_line[16];
    out.append(size_line,
               static_cast<std::size_t>(std::snprintf(size_line, sizeof size_line, "%zx\r\n", k)));
    out.append(k, 'c');
    out.append("\r\n");
    n -= k;
  }
  return out;
}

// Before the reply, a rest by length of less than the unread-body limit is skipped and one of
// the limit is too large; a chunked body is skipped up to the limit and too large one byte
// beyond it, whether or not its last chunk came with that byte.
TEST(HttpconnConnection, UnreadBodyAtTheLimit) {
  InProcessServer server(EchoPath);
  const std::string last_chunk = "0\r\n\r\n";
  auto by_length = [](std::size_t n) {
    return "POST /c HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" +
           std::string(n, 'b');
  };
  auto chunked = [](std::size_t n) {
    return "POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + ChunkedData(n);
  };
  struct Case {
    const char* name;
    std::string request;
    std::string after_reply;  // the rest of the body, sent once the reply is in
    bool too_large;
  } cases[] = {
      {"length 262,143", by_length(262143), "", false},
      {"length 262,144", by_length(262144), "", true},
      {"chunked 262,144", chunked(262144) + last_chunk, "", false},
      {"chunked 262,145 with its last chunk", chunked(262145) + last_chunk, "", true},
      {"chunked 262,145, last chunk later", chunked(262145), last_chunk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send(c.request));
    if (!c.too_large) {
      EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/c"));
      ASSERT_TRUE(conn.Send("GET /next HTTP/1.1\r\nHost: a\r\n\r\n"));
      EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/next"));
      continue;
    }
    EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/c", "Connection: close\r\n"));
    if (!c.after_reply.empty()) {
      ASSERT_TRUE(conn.Send(c.after_reply));
    }
    EXPECT_TRUE(conn.ClosedByPeer());
  }
}

TEST(HttpconnConnection, MalformedChunkedBodyClosesAfterTheReply) {
  InProcessServer server(EchoPath);
  RawConnection conn("127.0.0.1", server.Port());
  ASSERT_TRUE(
      conn.Send("POST /bad HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"
                "GET /next HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/bad", "Connection: close\r\n"));
  EXPECT_TRUE(conn.ClosedByPeer());
}

TEST(HttpconnConnection, ExpectationFailed) {
  InProcessServer server(EchoPath);
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nExpect: something\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: <date>\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"HEAD / HTTP/1.1\r\nHost: a\r\nExpect: something\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: <date>\r\n\r\n"},
      {"POST / HTTP/1.0\r\nExpect: x\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.0 417 Expectation Failed\r\nConnection: close\r\nDate: <date>\r\n"
       "Content-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(MaskDate(Exchange(server.Port(), c.request)), c.reply);
  }
}

// Reads and drops the request body before the reply, up to 4,096 bytes, then answers with the
// request path.
void ReadFirst(ParsedRequest& request, Reply& reply) {
  reply.read_body_first = 4096;
  EchoPath(request, reply);
}

TEST(HttpconnConnection, ContinueIsSentWhenTheBodyIsReadFirst) {
  InProcessServer server(ReadFirst);
  RawConnection conn("127.0.0.1", server.Port());
  ASSERT_TRUE(conn.Send(
      "POST /c HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n"));
  EXPECT_EQ(conn.ReadBytes(25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(conn.Send("0123456789"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/c"));
  // The body was read to its end: the connection is reused.
  ASSERT_TRUE(conn.Send("GET /next HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/next"));
}

TEST(HttpconnConnection, ContinueIsNeverSentWhenTheBodyIsNotRead) {
  InProcessServer server(EchoPath);
  RawConnection conn("127.0.0.1", server.Port());
  ASSERT_TRUE(conn.Send(
      "POST /p HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/p", "Connection: close\r\n"));
  // The server waits for the announced body (or the end of the stream), then closes.
  EXPECT_FALSE(conn.ClosedByPeer(std::chrono::milliseconds(200)));
  ASSERT_TRUE(conn.Send("0123456789"));
  EXPECT_TRUE(conn.ClosedByPeer());
}

// A body read first that is longer than the reply's limit (far below the unread-body limit)
// makes the reply close the connection, with a half-close and a pause; one of exactly the limit
// keeps it. A chunked body counts its decoded bytes.
TEST(HttpconnConnection, BodyReadFirstBeyondTheLimitCloses) {
  InProcessServer server(ReadFirst);
  const std::string next = "GET /n HTTP/1.1\r\nHost: a\r\n\r\n";
  auto by_length = [](std::size_t n) {
    return "POST /b HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" +
           std::string(n, 'b');
  };
  // Chunks of 1,000 bytes and a last one: the encoded body is longer than the limit.
  auto chunked = [](std::size_t n) {
    std::string body = "POST /b HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (; n >= 1000; n -= 1000) {
      body += "3e8\r\n" + std::string(1000, 'c') + "\r\n";
    }
    char size_line[16];
    body.append(size_line,
                static_cast<std::size_t>(std::snprintf(size_line, sizeof size_line, "%zx\r\n", n)));
    return body + std::string(n, 'c') + "\r\n0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
    bool too_large;
  } cases[] = {
      {"length 4,096", by_length(4096), false},
      {"length 5,000", by_length(5000), true},
      {"chunked 4,096", chunked(4096), false},
      {"chunked 4,097", chunked(4097), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send(c.request + next));
    if (!c.too_large) {
      EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/b"));
      EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/n"));
      continue;
    }
    // The handler field Connection: close is set by the failed read, before the status.
    EXPECT_EQ(MaskDate(conn.ReadResponse()),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nDate: "
              "<date>\r\nContent-Length: 2\r\n\r\n/b");
    ASSERT_TRUE(conn.ClosedByPeer());
    EXPECT_GE(MillisUntilDropped(conn), 400);
  }
}

// When the reply itself closes the connection, what is left of the body is read after the
// reply (up to the unread-body limit); more than that makes the close a half-close.
TEST(HttpconnConnection, BodyLeftAfterAClosingReply) {
  InProcessServer server([](ParsedRequest& request, Reply& reply) {
    reply.header.Set("Connection", "close");
    EchoPath(request, reply);
  });
  struct Case {
    const char* length;
    std::size_t sent;
    bool half_close;
  } cases[] = {{"1000", 1000, false}, {"300000", 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send(std::string("POST /c HTTP/1.1\r\nHost: a\r\nContent-Length: ") +
                          c.length + "\r\n\r\n" + std::string(c.sent, 'b')));
    EXPECT_EQ(MaskDate(conn.ReadResponse()),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nDate: "
              "<date>\r\nContent-Length: 2\r\n\r\n/c");
    ASSERT_TRUE(conn.ClosedByPeer());
    long dropped = MillisUntilDropped(conn);
    if (c.half_close) {
      EXPECT_GE(dropped, 400);
    } else {
      EXPECT_GE(dropped, 0);
      EXPECT_LT(dropped, 400);
    }
  }
}

TEST(HttpconnConnection, HeadLimitCountsOnlyBytesTakenForThisHead) {
  InProcessServer server(EchoPath);
  const std::string line = "GET /h HTTP/1.1\r\nHost: a\r\nX: ";
  auto head_of = [&](std::size_t total) {
    return line + std::string(total - line.size() - 4, 'v') + "\r\n\r\n";
  };
  {
    // A head that ends exactly at the limit is served.
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send(head_of(httpconn::kRequestHeadLimit)));
    EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/h"));
  }
  {
    // One byte more is not complete within the limit.
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send(head_of(httpconn::kRequestHeadLimit + 1)));
    EXPECT_EQ(conn.ReadBytes(143),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
    ASSERT_TRUE(conn.ClosedByPeer());
    long dropped = MillisUntilDropped(conn);
    EXPECT_GE(dropped, 400);
    EXPECT_LT(dropped, 2500);
  }
  {
    // Bytes of the second head read together with the first do not count for it: the second
    // head is 1,000 bytes over the limit, all of them read ahead with the first request.
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send("GET /first HTTP/1.1\r\nHost: a\r\n\r\n" +
                          head_of(httpconn::kRequestHeadLimit + 1000)));
    EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/first"));
    EXPECT_EQ(MaskDate(conn.ReadResponse()), EchoReply("/h"));
  }
}

// On a busy thread a connection reads its next head once before it waits for readiness; those
// bytes were taken for that head and count for its limit. The thread is kept busy by handlers
// that block it, so the next head is there when the connection reads ahead.
TEST(HttpconnConnection, HeadLimitCountsBytesReadAheadOnABusyThread) {
  InProcessServer server([](ParsedRequest& request, Reply& reply) {
    if (request.path == "/block") {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EchoPath(request, reply);
  });
  const std::string line = "GET /h HTTP/1.1\r\nHost: a\r\nX: ";
  auto head_of = [&](std::size_t total) {
    return line + std::string(total - line.size() - 4, 'v') + "\r\n\r\n";
  };
  const std::string get_a = "GET /a HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string get_block = "GET /block HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Case {
    std::size_t head_size;
    bool served;
  } cases[] = {{httpconn::kRequestHeadLimit, true}, {httpconn::kRequestHeadLimit + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head_size);
    RawConnection blocker("127.0.0.1", server.Port());
    RawConnection reader("127.0.0.1", server.Port());
    RawConnection other("127.0.0.1", server.Port());
    ASSERT_TRUE(reader.Send(get_a));
    EXPECT_EQ(MaskDate(reader.ReadResponse()), EchoReply("/a"));
    ASSERT_TRUE(other.Send(get_a));
    EXPECT_EQ(MaskDate(other.ReadResponse()), EchoReply("/a"));
    // While the thread is blocked, `reader` and then `other` ask; `reader` is answered first and
    // reads ahead only after `other`'s blocking request, by when its next head has arrived.
    ASSERT_TRUE(blocker.Send(get_block));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(reader.Send(get_a));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(other.Send(get_block));
    EXPECT_EQ(MaskDate(reader.ReadResponse()), EchoReply("/a"));
    ASSERT_TRUE(reader.Send(head_of(c.head_size)));
    if (c.served) {
      EXPECT_EQ(MaskDate(reader.ReadResponse()), EchoReply("/h"));
    } else {
      EXPECT_EQ(reader.ReadBytes(143),
                "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
                "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
    }
    EXPECT_EQ(MaskDate(blocker.ReadResponse()), EchoReply("/block"));
    EXPECT_EQ(MaskDate(other.ReadResponse()), EchoReply("/block"));
  }
}

TEST(HttpconnConnection, ReadingEndsWithoutARequest) {
  InProcessServer server(EchoPath);
  {
    RawConnection conn("127.0.0.1", server.Port());
    conn.ShutdownWrite();
    EXPECT_EQ(conn.ReadUntilClose(), "");
  }
  RawConnection conn("127.0.0.1", server.Port());
  ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\n"));
  conn.ShutdownWrite();
  EXPECT_EQ(conn.ReadUntilClose(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
            "close\r\n\r\n400 Bad Request");
}

// The peer is asked of the socket only when the fault line is written.
TEST(HttpconnConnection, FaultLineNamesThePeerAsIpAndPort) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    InProcessServer server([](ParsedRequest&, Reply&) { throw std::runtime_error("boom"); }, host);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n", host), "");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(std::string("http: panic serving ") +
                   (std::string(host) == "::1" ? "\\[::1\\]:[0-9]+" : "127\\.0\\.0\\.1:[0-9]+") +
                   ": boom\n")))
        << log;
  }
}

// A fault in the handler itself, or in its body once a piece of it was written (still in the
// ResponseBuffer: never sent).
TEST(HttpconnConnection, FaultInAHandlerEndsOnlyItsConnection) {
  InProcessServer server([](ParsedRequest& request, Reply& reply) {
    if (request.path == "/throw") {
      throw std::runtime_error("boom");
    }
    if (request.path == "/throw-in-body") {
      ScriptedBody::Attach(reply).Bytes("dropped").Before([](std::size_t given) -> bool {
        if (given == 1) {
          throw std::runtime_error("boom");
        }
        return true;
      });
      return;
    }
    EchoPath(request, reply);
  });
  RawConnection other("127.0.0.1", server.Port());
  ASSERT_TRUE(other.Send("GET /before HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(MaskDate(other.ReadResponse()), EchoReply("/before"));

  for (const char* path : {"/throw", "/throw-in-body"}) {
    SCOPED_TRACE(path);
    ::testing::internal::CaptureStderr();
    RawConnection faulty("127.0.0.1", server.Port());
    ASSERT_TRUE(faulty.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(faulty.ReadUntilClose(), "");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(
        log, std::regex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} http: panic "
                        "serving 127\\.0\\.0\\.1:[0-9]+: boom\n")))
        << log;
  }

  ASSERT_TRUE(other.Send("GET /after HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(MaskDate(other.ReadResponse()), EchoReply("/after"));
}

}  // namespace
}  // namespace dirserve::testing
