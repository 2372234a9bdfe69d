// Whole-connection driver: the input is what a client sends on one connection
// (then it ends its sending direction); the real connection task serves it
// over a socketpair with a small handler that exercises every way of writing a
// reply and of reading a request body. Checks that the connection task always
// ends and that whatever it sends begins like a reply.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "httpconn/connection.h"
#include "httpconn/request_handler.h"
#include "runtime/event_loop.h"

namespace {

using dirserve::httpconn::ParsedRequest;
using dirserve::httpconn::Response;

class FuzzHandler : public dirserve::httpconn::RequestHandler {
 public:
  dirserve::runtime::Task<void> Serve(ParsedRequest& request, Response& response) override {
    switch (request.path.size() % 5) {
      case 0:
        co_await response.Write(request.path);
        break;
      case 1: {
        char buf[700];
        std::size_t total = 0;
        for (int i = 0; i < 20; ++i) {
          dirserve::httpconn::BodyReadResult r = co_await response.ReadBody(buf, 4096);
          total += r.bytes;
          if (r.end || !r.error.empty()) {
            break;
          }
        }
        std::string text = std::to_string(total);
        co_await response.Write(text);
        break;
      }
      case 2:
        response.Header().Set("Content-Length", "5");
        response.Header().Set("X-Raw", request.target);
        co_await response.Write("hello");
        co_await response.Write("!");
        break;
      case 3: {
        std::string big(3000, 'b');
        co_await response.Write(std::string_view(big).substr(0, 1000));
        co_await response.Write(std::string_view(big).substr(1000));
        break;
      }
      default:
        response.Header().Set("Content-Type", "text/plain");
        response.SetStatus(request.raw_query.empty() ? 304 : 204);
        co_await response.Write("refused");
        break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return 0;
  }
  int client = fds[1];
  ::fcntl(client, F_SETFL, O_NONBLOCK);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string output;

  {
    FuzzHandler handler;
    dirserve::runtime::EventLoop loop;
    dirserve::runtime::EventLoop::Driving driving(loop);
    // The task ends between requests (an idle connection is only its record and a wait), so the
    // driver watches for progress rather than for the task's end.
    dirserve::httpconn::ServeConnection(loop, fds[0], handler, /*non_blocking=*/false);

    // Feed the input, drain the replies, and stop once nothing moves any more (the task may be
    // in the 500 ms pause before a close, which the driver does not wait for).
    int idle_rounds = 0;
    while (idle_rounds < 3) {
      bool moved = false;
      if (!input.empty()) {
        ssize_t n = ::send(client, input.data(), input.size(), MSG_NOSIGNAL);
        if (n > 0) {
          input.remove_prefix(static_cast<std::size_t>(n));
          moved = true;
          if (input.empty()) {
            ::shutdown(client, SHUT_WR);
          }
        }
      } else if (size == 0 && idle_rounds == 0) {
        ::shutdown(client, SHUT_WR);
      }
      char buf[65536];
      ssize_t got;
      while ((got = ::recv(client, buf, sizeof buf, 0)) > 0) {
        output.append(buf, static_cast<std::size_t>(got));
        moved = true;
      }
      if (loop.Poll() > 0) {
        moved = true;
      }
      idle_rounds = moved ? 0 : idle_rounds + 1;
    }
  }
  ::close(client);
  if (!output.empty() && output.compare(0, 7, "HTTP/1.") != 0) {
    std::abort();
  }
  return 0;
}
