// The whole server in this process, wired as the binary wires it (listening
// socket, workers, connection tasks, the static site at "/"), serving a mixed
// load and then stopped and destroyed. The binary is only ever ended by a
// signal, so this is where the leak checker of the sanitizer build sees every
// allocation of serving (frames, buffers, idle connections, timers) returned,
// and where a descriptor left open by the teardown shows.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "httpconn/connection.h"
#include "httpconn/request_head_parser.h"
#include "listener/accept_coordinator.h"
#include "listener/listen_address.h"
#include "listener/listening_socket.h"
#include "listener/workers.h"
#include "staticsite/request_dispatcher.h"
#include "staticsite/static_site_handler.h"
#include "support/raw_client.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      count += entry->d_name[0] != '.';
    }
    ::closedir(dir);
  }
  return count - 1;  // the directory being read
}

std::uint16_t BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

std::string StatusLine(const std::string& response) {
  return response.substr(0, response.find('\r'));
}

// Ends the connection with a reset rather than an orderly close.
void Reset(RawConnection& conn) {
  const linger abort_on_close{1, 0};
  ::setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::shutdown(conn.Fd(), SHUT_RDWR);
}

// The listening socket, the dispatcher with the static site and two workers, as the binary
// starts them; destroying it stops the workers, joins their threads and frees what they held.
class Server {
 public:
  explicit Server(const std::string& document_root) {
    std::signal(SIGPIPE, SIG_IGN);  // as the binary: a write to a reset peer fails that one only
    const listener::ResolvedAddress resolved = listener::ResolveListenAddress("127.0.0.1:0");
    listening_ = listener::OpenListeningSocket(*resolved.address, 128);
    ::fcntl(listening_.fd, F_SETFL, ::fcntl(listening_.fd, F_GETFL) | O_NONBLOCK);
    dispatcher_.Register("/", std::make_shared<staticsite::StaticSiteHandler>(document_root));
    on_connection_ = [this](runtime::EventLoop& loop, int fd) {
      httpconn::ServeConnection(loop, fd, dispatcher_);
    };
    workers_ = std::make_unique<listener::Workers>(listening_.fd, coordinator_, on_connection_, 2);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { ::close(listening_.fd); }

  std::uint16_t Port() const { return BoundPort(listening_.fd); }
  void StopWorkers() { workers_.reset(); }

 private:
  listener::ListeningSocket listening_;
  staticsite::RequestDispatcher dispatcher_;
  listener::ConnectionCallback on_connection_;
  listener::AcceptCoordinator coordinator_;
  std::unique_ptr<listener::Workers> workers_;
};

TEST(ServerShutdown, MixedLoadThenStopLeavesNothingBehind) {
  TempTree tree;
  tree.WriteFile("a.txt", "0123456789");
  // Larger than the loopback buffers take, so a reply to a client that does not read stalls.
  tree.WriteFile("big.bin", "b");
  ASSERT_EQ(::truncate(tree.Path("big.bin").c_str(), 64 << 20), 0);
  tree.MakeDir("dir");
  tree.WriteFile("dir/x.html", "<p>x</p>");
  const int descriptors_before = OpenDescriptorCount();
  {
    Server server(tree.Root());
    const std::uint16_t port = server.Port();

    // Keep-alive: a whole file, a range, a multipart range, a listing, a redirect, a 404.
    RawConnection kept("127.0.0.1", port);
    const struct {
      const char* request;
      const char* status;
    } keep_alive[] = {
        {"GET /a.txt HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /a.txt HTTP/1.1\r\nHost: a\r\nRange: bytes=2-4\r\n\r\n",
         "HTTP/1.1 206 Partial Content"},
        {"GET /a.txt HTTP/1.1\r\nHost: a\r\nRange: bytes=0-1,5-6\r\n\r\n",
         "HTTP/1.1 206 Partial Content"},
        {"GET /dir/ HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /dir HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 301 Moved Permanently"},
        {"GET /none HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"HEAD /big.bin HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const auto& step : keep_alive) {
      SCOPED_TRACE(step.request);
      ASSERT_TRUE(kept.Send(step.request));
      const bool head_only = std::string_view(step.request).starts_with("HEAD");
      EXPECT_EQ(StatusLine(kept.ReadResponse(head_only)), step.status);
    }

    // Pipelined, the last one closing.
    RawConnection pipelined("127.0.0.1", port);
    ASSERT_TRUE(pipelined.Send(
        "GET /a.txt HTTP/1.1\r\nHost: a\r\n\r\nGET /dir/x.html HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /a.txt HTTP/1.1\r\nHost: a\r\nRange: bytes=-3\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(StatusLine(pipelined.ReadResponse()), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(pipelined.ReadResponse()), "HTTP/1.1 200 OK");
    const std::string last = pipelined.ReadResponse();
    EXPECT_TRUE(last.ends_with("\r\n\r\n789")) << last;
    EXPECT_TRUE(pipelined.ClosedByPeer());

    // A head that does not parse.
    EXPECT_EQ(StatusLine(Exchange(port, "GARBAGE\r\n\r\n")), "HTTP/1.1 400 Bad Request");

    // Resets: mid-head, and in the middle of a large file the client stopped reading.
    {
      RawConnection mid_head("127.0.0.1", port);
      ASSERT_TRUE(mid_head.Send("GET /a.txt HTTP/1.1\r\nHo"));
      Reset(mid_head);
      RawConnection mid_body("127.0.0.1", port);
      ASSERT_TRUE(mid_body.Send("GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
      EXPECT_EQ(mid_body.ReadBytes(15), "HTTP/1.1 200 OK");
      Reset(mid_body);
    }
    // The server still answers after them.
    ASSERT_TRUE(kept.Send("GET /a.txt HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(StatusLine(kept.ReadResponse()), "HTTP/1.1 200 OK");

    // Left in every state at the stop: idle between requests (`kept`), mid-head, in the
    // half-closed wait after a 431, and stalled in a large reply nobody reads.
    RawConnection partial("127.0.0.1", port);
    ASSERT_TRUE(partial.Send("GET /a.txt HTTP/1.1\r\nHost: a\r\n"));
    RawConnection too_large("127.0.0.1", port);
    ASSERT_TRUE(too_large.Send(
        "GET /a.txt HTTP/1.1\r\nX: " + std::string(httpconn::kRequestHeadLimit, 'v') + "\r\n\r\n"));
    EXPECT_EQ(StatusLine(too_large.ReadResponse()), "HTTP/1.1 431 Request Header Fields Too Large");
    RawConnection stalled("127.0.0.1", port);
    ASSERT_TRUE(stalled.Send("GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(stalled.ReadBytes(15), "HTTP/1.1 200 OK");

    server.StopWorkers();
    // The stop closed every connection it held.
    for (RawConnection* held : {&kept, &partial, &stalled}) {
      EXPECT_TRUE(held->ClosedByPeer(std::chrono::seconds(5)));
    }
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
}

}  // namespace
}  // namespace dirserve::testing
