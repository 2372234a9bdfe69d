// Connections woken in one run of the loop are all read before the first of
// them is answered, so that a file the first one opens can serve the others
// too (their heads were read before the open); a connection alone in its run
// is answered at once.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "httpconn/connection.h"
#include "httpconn/parsed_request.h"
#include "httpconn/reply.h"
#include "httpconn/request_handler.h"
#include "runtime/event_loop.h"
#include "runtime/worker_turn.h"

namespace dirserve::testing {
namespace {

// What a request brought to the handler, and a stamp of the moment the handler ran (an open
// made then would carry a stamp like it).
struct Answered {
  std::string path;
  std::uint64_t head_read_stamp = 0;
  std::uint64_t answered_at = 0;
  bool read_with_others = false;
};

class Recorder : public httpconn::RequestHandler {
 public:
  void Serve(httpconn::ParsedRequest& request, httpconn::Reply& reply) override {
    answered.push_back({std::string(request.path), request.head_read_stamp,
                        runtime::WorkerTurn::Here().Stamp(), request.read_with_others});
    reply.piece = httpconn::BodyPiece::Bytes("ok");
  }
  std::vector<Answered> answered;
};

// `count` connections over socketpairs to one loop this thread drives, each with its request
// sent before the loop first runs.
class WokenTogether {
 public:
  explicit WokenTogether(int count) {
    for (int i = 0; i < count; ++i) {
      int fds[2] = {-1, -1};
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
      const std::string request = "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
      EXPECT_EQ(::send(fds[1], request.data(), request.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(request.size()));
      clients_.push_back(fds[1]);
      httpconn::ServeConnection(loop_, fds[0], recorder_, /*non_blocking=*/false);
    }
  }
  WokenTogether(const WokenTogether&) = delete;
  WokenTogether& operator=(const WokenTogether&) = delete;
  ~WokenTogether() {
    for (const int client : clients_) {
      ::close(client);
    }
    loop_.Poll();
  }

  // Drives the loop until every request was answered (or a thousand rounds passed).
  const std::vector<Answered>& Answer() {
    for (int round = 0; round < 1000 && recorder_.answered.size() < clients_.size(); ++round) {
      loop_.Poll();
    }
    return recorder_.answered;
  }

 private:
  Recorder recorder_;
  runtime::EventLoop loop_;
  runtime::EventLoop::Driving driving_{loop_};
  std::vector<int> clients_;
};

TEST(ReadsBeforeAnswers, ConnectionsWokenTogetherAreAllReadBeforeTheFirstIsAnswered) {
  WokenTogether connections(3);
  const std::vector<Answered>& answered = connections.Answer();
  ASSERT_EQ(answered.size(), 3U);
  for (const Answered& a : answered) {
    SCOPED_TRACE(a.path);
    EXPECT_TRUE(a.read_with_others);
    // Read before the first answer began: an open made for it serves this request too.
    EXPECT_LT(a.head_read_stamp, answered.front().answered_at);
  }
}

TEST(ReadsBeforeAnswers, AConnectionAloneInItsRunIsAnsweredAtOnce) {
  WokenTogether connection(1);
  const std::vector<Answered>& answered = connection.Answer();
  ASSERT_EQ(answered.size(), 1U);
  EXPECT_FALSE(answered.front().read_with_others);
}

}  // namespace
}  // namespace dirserve::testing
