// Heap allocations and time per warm keep-alive request through the whole
// engine in one process: the real connection task and the static-site
// dispatcher serve a 1 KiB file over a socketpair, one request at a time.
// Allocations are counted for every request after the first (allocs_per_call).
// The client is a coroutine on the engine's own io_context, which runs once for
// the whole benchmark as a worker's does: the per-thread caches of freed frames
// and operations live as long as in the server.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "allocation_counter.h"
#include "httpconn/connection.h"
#include "runtime/event_loop.h"
#include "runtime/task.h"
#include "staticsite/request_dispatcher.h"
#include "staticsite/static_site_handler.h"

namespace {

constexpr std::string_view kSmallRequest =
    "GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\nAccept: */*\r\n\r\n";
constexpr std::string_view kBrowserRequest =
    "GET /small.txt HTTP/1.1\r\n"
    "Host: files.example.test:8000\r\n"
    "Connection: keep-alive\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n"
    "\r\n";

// A served tree with one 1 KiB file, and one connection to the engine over a socketpair.
class Engine {
 public:
  Engine() {
    char tmpl[] = "/tmp/dirserve-alloc-bench.XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::ofstream(root_ + "/small.txt") << std::string(1024, 'x');
    dispatcher_.Register("/", std::make_shared<dirserve::staticsite::StaticSiteHandler>(root_));
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    client_ = fds[1];
    ::fcntl(client_, F_SETFL, O_NONBLOCK);
    dirserve::httpconn::ServeConnection(loop_, fds[0], dispatcher_, /*non_blocking=*/false);
  }
  ~Engine() {
    ::close(client_);
    loop_.Poll();
    std::remove((root_ + "/small.txt").c_str());
    ::rmdir(root_.c_str());
  }

  // Sends one request and lets the engine run until its whole reply (`reply_size` bytes, or up
  // to the end of the body when 0) is read; returns the bytes read.
  std::size_t Request(std::string_view request, std::size_t reply_size) {
    ::send(client_, request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    for (int idle = 0; idle < 1000; ++idle) {
      loop_.Poll();
      ssize_t n;
      while ((n = ::recv(client_, buffer_, sizeof buffer_, 0)) > 0) {
        got += static_cast<std::size_t>(n);
        idle = 0;
      }
      if (reply_size != 0 && got >= reply_size) {
        break;
      }
    }
    return got;
  }

 private:
  std::string root_;
  dirserve::runtime::EventLoop loop_;
  dirserve::runtime::EventLoop::Driving driving_{loop_};
  dirserve::staticsite::RequestDispatcher dispatcher_;
  int client_ = -1;
  char buffer_[65536];
};

void Run(benchmark::State& state, std::string_view request) {
  Engine engine;
  const std::size_t reply_size = engine.Request(request, 0);  // warms the caches
  const dirserve::bench::AllocationCounts before;
  const std::uint64_t frames_before = dirserve::runtime::frames_made;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.Request(request, reply_size));
  }
  before.Report(state);
  // Coroutine frames made per request (the connection task's own included when it went idle).
  state.counters["frames_per_call"] =
      benchmark::Counter(static_cast<double>(dirserve::runtime::frames_made - frames_before) /
                         static_cast<double>(state.iterations()));
}

void BM_WarmSmallFileRequest(benchmark::State& state) { Run(state, kSmallRequest); }
BENCHMARK(BM_WarmSmallFileRequest);

void BM_WarmSmallFileBrowserRequest(benchmark::State& state) { Run(state, kBrowserRequest); }
BENCHMARK(BM_WarmSmallFileBrowserRequest);

}  // namespace

BENCHMARK_MAIN();
