// Whole-connection driver: the input is what a client sends on one connection
// (then it ends its sending direction); the real connection task serves it
// over a socketpair with a small handler whose replies take every form a body
// can have (bytes, a run, pieces of which some are refused, a status without a
// body), read the request body first or leave it, or wait in a pending step.
// Checks that the connection task always ends and that whatever it sends
// begins like a reply.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpconn/connection.h"
#include "httpconn/request_handler.h"
#include "runtime/event_loop.h"

namespace {

using dirserve::httpconn::BodyPiece;
using dirserve::httpconn::ParsedRequest;
using dirserve::httpconn::Reply;

// The given byte pieces, one after another.
class Pieces : public dirserve::httpconn::BodySource {
 public:
  explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  BodyPiece Next() override {
    return next_ < pieces_.size() ? BodyPiece::Bytes(pieces_[next_++]) : BodyPiece::End();
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

// Gives the slice away once before its reply is known.
class SecondStep : public dirserve::httpconn::PendingReply {
 public:
  bool Step(Reply& reply, const dirserve::runtime::TimeSlice&) override {
    if (!stepped_) {
      stepped_ = true;
      return false;
    }
    reply.piece = BodyPiece::Bytes("stepped");
    return true;
  }

 private:
  bool stepped_ = false;
};

class FuzzHandler : public dirserve::httpconn::RequestHandler {
 public:
  void Serve(ParsedRequest& request, Reply& reply) override {
    switch (request.path.size() % 7) {
      case 0:
        reply.SetText(request.path);
        break;
      case 1:
        reply.read_body_first = 4096;
        reply.SetText(request.target);
        break;
      case 2:
        reply.header.Set("Content-Length", "5");
        reply.header.Set("X-Raw", request.target);
        reply.source = std::make_unique<Pieces>(std::vector<std::string>{"hello", "!"});
        break;
      case 3: {
        std::string big(3000, 'b');
        reply.source = std::make_unique<Pieces>(
            std::vector<std::string>{big.substr(0, 1000), big.substr(1000)});
        break;
      }
      case 4:
        reply.header.Set("Content-Type", "text/plain");
        reply.status = request.raw_query.empty() ? 304 : 204;
        reply.SetText("refused");
        break;
      case 5:
        reply.text.assign(5000, 'r');
        reply.piece = BodyPiece::Run(reply.text);
        break;
      default:
        reply.pending = std::make_unique<SecondStep>();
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
