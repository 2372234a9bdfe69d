// Closing at once after a reply while request bytes are still unread: the
// reply reaches a slow reader in full, followed by the end of the stream and
// never by a reset; the closes that had a manner of their own keep it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/inprocess_server.h"
#include "support/raw_client.h"
#include "support/scripted_body.h"

namespace dirserve::testing {
namespace {

using httpconn::ParsedRequest;
using httpconn::Reply;

// Larger than the send and receive buffers between the two ends.
constexpr std::size_t kLargeBody = 250000;
// Pipelined behind the closing request; more than the server's read buffer holds.
constexpr std::size_t kTail = 300000;

// "/small": an empty body; "/sized": a body of kLargeBody bytes with its length declared;
// "/unframed": the same bytes without a length (close-delimited on HTTP/1.0). Written in pieces
// of 10,000 bytes.
void LargeBody(ParsedRequest& request, Reply& reply) {
  const std::string piece(10000, 'r');
  if (request.path == "/small") {
    return;
  }
  if (request.path == "/sized") {
    reply.header.Set("Content-Length", std::to_string(kLargeBody));
  }
  ScriptedBody& body = ScriptedBody::Attach(reply);
  for (std::size_t sent = 0; sent < kLargeBody; sent += piece.size()) {
    body.Bytes(piece);
  }
}

// A client with a small receive buffer that sends everything at once from a thread of its own
// and reads only after a pause, so the server closes with its reply still queued.
struct SlowReader {
  explicit SlowReader(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 8192;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~SlowReader() {
    ::shutdown(fd, SHUT_RDWR);  // ends a send still blocked
    if (sender.joinable()) {
      sender.join();
    }
    ::close(fd);
  }

  void SendInBackground(std::string bytes) {
    sender = std::thread([this, bytes = std::move(bytes)] {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) {
          return;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    });
  }

  // Everything until the end of the stream; `reset` when it ended with an error instead.
  std::string ReadToEnd(bool& reset) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string got;
    reset = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) {
        continue;
      }
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      reset = n < 0;
      break;
    }
    return got;
  }

  int fd = -1;
  bool connected = false;
  std::thread sender;
};

TEST(HttpconnLingeringClose, ReplyThenEndOfStreamDespiteUnreadRequests) {
  InProcessServer server(LargeBody);
  const std::string body(kLargeBody, 'r');
  const std::string tail(kTail, 'x');
  struct Case {
    const char* name;
    std::string request;
    std::string reply;  // Date masked
  } cases[] = {
      {"Connection: close", "GET /sized HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 250000\r\nDate: <date>\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n" +
           body},
      {"close-delimited", "GET /unframed HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body},
      {"plain 400", "GET / HTTP/1.1\r\nHost: a\r\nbroken\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\n400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowReader client(server.Port());
    ASSERT_TRUE(client.connected);
    client.SendInBackground(c.request + tail);
    bool reset = true;
    const std::string got = client.ReadToEnd(reset);
    EXPECT_FALSE(reset) << "after " << got.size() << " bytes";
    const std::string masked = MaskDate(got);
    EXPECT_EQ(masked.size(), c.reply.size());
    EXPECT_TRUE(masked == c.reply) << masked.substr(0, 200);
  }
}

// A peer that never stops sending does not keep a closing connection: it is closed after the
// linger time, and the next bytes are refused.
TEST(HttpconnLingeringClose, LingeringEndsWhileThePeerKeepsSending) {
  InProcessServer server(LargeBody);
  RawConnection conn("127.0.0.1", server.Port());
  ASSERT_TRUE(conn.Send("GET /small HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\nmore"));
  const std::string more(1000, 'm');
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) {  // at most 10 s
    refused = !conn.Send(more);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace dirserve::testing
