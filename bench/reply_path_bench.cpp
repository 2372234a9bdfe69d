// Whole keep-alive requests through the engine, in process: a client on one end of a socketpair
// sends a request, the real connection task serves it with the real handlers on the other end,
// and the client reads the whole reply before it sends the next. Reports allocations per
// request ("allocs_per_call") for a warm connection: a small file from the document root and a
// fixed body written by a minimal handler (the engine alone). With REPLY_PATH_REQUESTS=N in the
// environment it instead makes N warm small-file requests and exits, for instruction counts
// (valgrind --tool=callgrind at two values of N: the difference over the difference in N is the
// cost of one request, client included, without the benchmark's own runs).
#include <benchmark/benchmark.h>

#include "allocation_counter.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "httpconn/connection.h"
#include "httpconn/request_handler.h"
#include "runtime/event_loop.h"
#include "staticsite/request_dispatcher.h"
#include "staticsite/static_site_handler.h"

namespace {

using dirserve::httpconn::ParsedRequest;
using dirserve::httpconn::Reply;

constexpr std::string_view kFileRequest = "GET /small.txt HTTP/1.1\r\nHost: bench\r\n\r\n";
constexpr std::string_view kFixedRequest = "GET /fixed HTTP/1.1\r\nHost: bench\r\n\r\n";

class FixedBodyHandler : public dirserve::httpconn::RequestHandler {
 public:
  void Serve(ParsedRequest&, Reply& reply) override {
    reply.piece = dirserve::httpconn::BodyPiece::Bytes("a fixed body of a few bytes\n");
  }
};

// A served connection and its client end; Exchange sends one request and reads its reply.
class Connection {
 public:
  explicit Connection(dirserve::httpconn::RequestHandler& handler) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      std::abort();
    }
    client_ = fds[1];
    ::fcntl(client_, F_SETFL, O_NONBLOCK);
    dirserve::httpconn::ServeConnection(loop_, fds[0], handler, /*non_blocking=*/false);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(client_); }

  // Sends `request` and runs the server until the reply's head and `body_length` body bytes are
  // in; returns the reply's size.
  std::size_t Exchange(std::string_view request, std::size_t body_length) {
    if (::send(client_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      std::abort();
    }
    std::size_t got = 0;
    std::size_t want = 0;
    for (int rounds = 0; rounds < 10000; ++rounds) {
      loop_.Poll();
      const ssize_t n = ::recv(client_, reply_ + got, sizeof reply_ - got, 0);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        if (want == 0) {
          const std::string_view seen(reply_, got);
          const std::size_t end = seen.find("\r\n\r\n");
          if (end != std::string_view::npos) {
            want = end + 4 + body_length;
          }
        }
        if (want != 0 && got >= want) {
          return got;
        }
      }
    }
    std::abort();
  }

 private:
  dirserve::runtime::EventLoop loop_;
  dirserve::runtime::EventLoop::Driving driving_{loop_};
  int client_ = -1;
  char reply_[65536];
};

// A document root holding the 1 KiB file, removed with it.
class SmallFileSite {
 public:
  SmallFileSite()
      : root_(std::filesystem::temp_directory_path() /
              ("reply_path_bench." + std::to_string(::getpid()))) {
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "small.txt") << std::string(1024, 'x');
    dispatcher_.Register("/",
                         std::make_shared<dirserve::staticsite::StaticSiteHandler>(root_.string()));
  }
  SmallFileSite(const SmallFileSite&) = delete;
  SmallFileSite& operator=(const SmallFileSite&) = delete;
  ~SmallFileSite() { std::filesystem::remove_all(root_); }
  dirserve::httpconn::RequestHandler& Handler() { return dispatcher_; }

 private:
  std::filesystem::path root_;
  dirserve::staticsite::RequestDispatcher dispatcher_;
};

void BM_WarmSmallFile(benchmark::State& state) {
  SmallFileSite site;
  Connection connection(site.Handler());
  for (int warm = 0; warm < 8; ++warm) {
    connection.Exchange(kFileRequest, 1024);
  }
  dirserve::bench::CountAllocations(state, [&] { return connection.Exchange(kFileRequest, 1024); });
}
BENCHMARK(BM_WarmSmallFile);

void BM_WarmFixedBody(benchmark::State& state) {
  FixedBodyHandler handler;
  Connection connection(handler);
  for (int warm = 0; warm < 8; ++warm) {
    connection.Exchange(kFixedRequest, 28);
  }
  dirserve::bench::CountAllocations(state, [&] { return connection.Exchange(kFixedRequest, 28); });
}
BENCHMARK(BM_WarmFixedBody);

}  // namespace

int main(int argc, char** argv) {
  if (const char* requests = std::getenv("REPLY_PATH_REQUESTS")) {
    SmallFileSite site;
    Connection connection(site.Handler());
    for (long i = std::strtol(requests, nullptr, 10) + 8; i > 0; --i) {
      connection.Exchange(kFileRequest, 1024);
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
