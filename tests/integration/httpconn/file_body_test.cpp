// File pieces of a reply body: sendfile after the head, the copy path for
// chunked framing and pipes, files shorter than announced, HEAD.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/inprocess_server.h"
#include "support/raw_client.h"
#include "support/scripted_body.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

using httpconn::ParsedRequest;
using httpconn::Reply;

// Byte i depends only on i (a, h, o, v, c, ...), and as 7 and 26 share no factor, all 26 letters
// pass before the pattern repeats. A lost or misplaced piece therefore shows unless the shift is a
// multiple of 26, and a shorter content is a prefix of a longer one. `start` overwrites the front;
// with `n` below its size the result would grow beyond `n`.
std::string Content(std::size_t n, std::string_view start = {}) {
  std::string b(n, 'x');
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<char>('a' + i * 7 % 26);
  }
  b.replace(0, start.size(), start);
  return b;
}

// `count` is what the handler promises for the piece, `content` what the file really holds. Where
// the file is shorter, the announced length cannot be met, so closing is the only way to end the
// reply.
struct FileCase {
  const char* name;
  std::string content;   // the file
  const char* declared;  // Content-Length the handler sets, or nullptr
  std::int64_t count;    // bytes of the file piece
  bool set_type;         // Content-Type: text/plain set by the handler
  std::string request;
  std::string expected;  // Date masked
  bool closes;
};

TEST(HttpconnFileBody, Table) {
  const std::string get = "GET /f HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string big = Content(100000);
  const std::string html = Content(5000, "<html><body>");
  // A length the handler sets stands before Date; the automatic one in the cases below comes after
  // it.
  const auto fields_for = [](std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
           "\r\nContent-Type: text/plain\r\nDate: <date>\r\n\r\n";
  };
  const std::string head_fields = fields_for(100000);
  // Longer than the part sendfile takes in one call, and not a whole number of its later pieces.
  const std::size_t long_length = (1 << 20) + 100001;
  // 1,048,576 + 100,001 = 1,148,577 bytes, which the long-file cases spell out as `declared` and
  // `count`; all three must change together. The shortened file holds 1,088,576 bytes, so it runs
  // out 60,001 bytes early, after the first part.
  const std::string long_body = Content(long_length);
  const FileCase cases[] = {
      {"known length: head, then the file", big, "100000", 100000, true, get, head_fields + big,
       false},
      {"small file without a length: automatic length", Content(18), nullptr, 18, true, get,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\nContent-Length: 18\r\n\r\n" +
           Content(18),
       false},
      {"unknown length on 1.1: one chunk of the whole count", big, nullptr, 100000, true, get,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\nTransfer-Encoding: "
       "chunked\r\n\r\n186a0\r\n" +
           big + "\r\n0\r\n\r\n",
       false},
      {"content type sniffed from the file's first bytes", html, "5000", 5000, false, get,
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nDate: <date>\r\nContent-Type: text/html; "
       "charset=utf-8\r\n\r\n" +
           html,
       false},
      {"HEAD: no body", big, "100000", 100000, true, "HEAD /f HTTP/1.1\r\nHost: a\r\n\r\n",
       head_fields, false},
      {"short small file: what there is, then close", Content(10), "1000", 1000, true, get,
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Type: text/plain\r\nDate: "
       "<date>\r\n\r\n" +
           Content(10),
       true},
      {"short large file: what there is, then close", Content(50000), "100000", 100000, true, get,
       head_fields + Content(50000), true},
      {"empty large file: the head alone, then close", std::string(), "100000", 100000, true, get,
       head_fields, true},
      {"long file: every piece after the first part, in order", long_body, "1148577", 1148577, true,
       get, fields_for(long_length) + long_body, false},
      {"long file shorter than announced: what there is, then close",
       long_body.substr(0, (1 << 20) + 40000), "1148577", 1148577, true, get,
       fields_for(long_length) + long_body.substr(0, (1 << 20) + 40000), true},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.WriteFile("f", c.content);
    std::string path = tree.Path("f");
    // The handler holds references to `path` and `c`, which is sound because the server is
    // declared after them and so destroyed first.
    InProcessServer server([&](ParsedRequest&, Reply& reply) {
      if (c.declared != nullptr) {
        reply.header.Set("Content-Length", c.declared);
      }
      if (c.set_type) {
        reply.header.Set("Content-Type", "text/plain");
      }
      // Opened anew for each request, so that the second reply on the connection starts at offset
      // 0 again. The test does not close the descriptor itself.
      ScriptedBody::Attach(reply).File(::open(path.c_str(), O_RDONLY | O_CLOEXEC), c.count);
    });
    RawConnection conn("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.Send(c.request));
    // A HEAD reply announces 100,000 bytes that never follow, so the reader must be told not to
    // wait for them.
    bool head_only = c.request.starts_with("HEAD");
    if (c.closes) {
      EXPECT_EQ(MaskDate(conn.ReadUntilClose()), c.expected);
      // The read has to end because the server closed, not because the client gave up waiting.
      EXPECT_FALSE(conn.TimedOut());
    } else {
      EXPECT_EQ(MaskDate(conn.ReadResponse(head_only)), c.expected);
      // A second identical exchange shows that the first reply left no stray bytes on the
      // connection.
      ASSERT_TRUE(conn.Send(c.request));
      EXPECT_EQ(MaskDate(conn.ReadResponse(head_only)), c.expected);
    }
  }
}

TEST(HttpconnFileBody, PipeIsCopied) {
  const std::string content = Content(20000);
  InProcessServer server([&](ParsedRequest&, Reply& reply) {
    int fds[2];
    // With O_NONBLOCK a write that does not fit comes back short, which `whole` catches, instead
    // of blocking the handler with nobody reading the pipe. Closing the write end afterwards lets
    // the reader meet the end of the data after 20,000 bytes.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return;
    }
    // The pipe holds the whole content (its buffer is larger).
    const bool whole =
        ::write(fds[1], content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fds[1]);
    // Returning without a body makes the comparison of the reply below fail, so a broken setup
    // cannot pass unnoticed.
    if (!whole) {
      ::close(fds[0]);
      return;
    }
    reply.header.Set("Content-Length", std::to_string(content.size()));
    reply.header.Set("Content-Type", "text/plain");
    ScriptedBody::Attach(reply).File(fds[0], static_cast<std::int64_t>(content.size()));
  });
  RawConnection conn("127.0.0.1", server.Port());
  ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(MaskDate(conn.ReadResponse()),
            "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\nContent-Type: text/plain\r\nDate: "
            "<date>\r\n\r\n" +
                content);
}

}  // namespace
}  // namespace dirserve::testing
