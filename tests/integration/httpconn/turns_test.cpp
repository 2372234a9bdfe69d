// Bounded work per turn, seen from the order in which one worker serves two
// connections: one that could go on without ever waiting (pipelined requests,
// a long reply, a handler's long work left as a pending step) lets the other
// in before it ends.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/time_slice.h"
#include "support/inprocess_server.h"
#include "support/raw_client.h"
#include "support/scripted_body.h"

namespace dirserve::testing {
namespace {

using httpconn::ParsedRequest;
using httpconn::Reply;

// A handler's long work, done a round at a time while the time slice lasts: `round` is asked
// for rounds 0, 1, ... and answers whether the work is done.
class RoundsUntilDone : public httpconn::PendingReply {
 public:
  explicit RoundsUntilDone(std::function<bool(int round)> round) : round_(std::move(round)) {}
  bool Step(Reply& reply, const runtime::TimeSlice& slice) override {
    for (;;) {
      if (slice.Spent()) {
        return false;
      }
      if (round_(next_++)) {
        reply.piece = httpconn::BodyPiece::Bytes("ok");
        return true;
      }
    }
  }

 private:
  std::function<bool(int round)> round_;
  int next_ = 0;
};

// The busy connection's first request holds the worker until the bystander's request has
// reached the server and a full turn has passed; what the busy connection does next runs
// without waiting, so only a yield lets the bystander in before it ends.
class TwoConnections {
 public:
  TwoConnections()
      : server_([this](ParsedRequest& request, Reply& reply) { Serve(request, reply); }),
        busy_("127.0.0.1", server_.Port()),
        bystander_("127.0.0.1", server_.Port()) {}

  // Sends `busy_requests` on the busy connection and the bystander's request while the first
  // of them holds the worker; returns once both are answered.
  void Run(const std::string& busy_requests, std::size_t busy_replies) {
    // An answered request first, so the bystander waits like any idle keep-alive connection.
    ASSERT_TRUE(bystander_.Send("GET /bystander-warm HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_FALSE(bystander_.ReadResponse().empty());
    ASSERT_TRUE(busy_.Send(busy_requests));
    ASSERT_EQ(holding_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(bystander_.Send("GET /bystander HTTP/1.1\r\nHost: a\r\n\r\n"));
    // Acknowledged by the server's kernel: the request is in its socket.
    for (int i = 0; i < 1000 && Unacknowledged(bystander_) > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    release_.set_value();
    EXPECT_NE(bystander_.ReadResponse().find("200 OK"), std::string::npos);
    for (std::size_t i = 0; i < busy_replies; ++i) {
      EXPECT_NE(busy_.ReadResponse().find("200 OK"), std::string::npos);
    }
  }

  std::vector<std::string> Served() {
    std::lock_guard lock(mutex_);
    return served_;
  }
  // Pieces the long reply had written when the bystander was served; -1 when it never was.
  int BystanderSeenAtPiece() const { return seen_at_piece_; }

  static constexpr int kPieces = 16;

 private:
  static int Unacknowledged(RawConnection& conn) {
    int queued = 0;
    return ::ioctl(conn.Fd(), SIOCOUTQ, &queued) == 0 ? queued : 0;
  }

  bool BystanderServed() {
    std::lock_guard lock(mutex_);
    for (const std::string& path : served_) {
      if (path == "/bystander") {
        return true;
      }
    }
    return false;
  }

  void Serve(ParsedRequest& request, Reply& reply) {
    const std::string path(request.path);
    {
      std::lock_guard lock(mutex_);
      served_.push_back(path);
    }
    if (path.starts_with("/hold")) {
      holding_.set_value();
      release_future_.wait_for(std::chrono::seconds(10));
      std::this_thread::sleep_for(2 * runtime::kSliceLength);
    }
    if (path == "/hold-long") {
      // 32 KiB: the socket takes it all without the client reading.
      ScriptedBody& body = ScriptedBody::Attach(reply).Before([this](std::size_t given) {
        if (given == 0) {
          return true;
        }
        // Each piece takes a while to make, so the reply outlasts several turns however fast
        // the pieces are written; the bystander needs a few handlers of its own to be served.
        std::this_thread::sleep_for(runtime::kSliceLength / 4);
        if (BystanderServed()) {
          seen_at_piece_ = static_cast<int>(given) - 1;
          return false;
        }
        return true;
      });
      for (int i = 0; i < kPieces; ++i) {
        body.Bytes(std::string(2048, 'p'));
      }
      return;
    }
    if (path == "/hold-loop") {
      // Work that never waits on the socket, a round at a time while the time slice lasts.
      reply.pending = std::make_unique<RoundsUntilDone>([this](int round) {
        if (round == kPieces) {
          return true;
        }
        if (BystanderServed()) {
          seen_at_piece_ = round;
          return true;
        }
        std::this_thread::sleep_for(runtime::kSliceLength);
        return false;
      });
      return;
    }
    reply.piece = httpconn::BodyPiece::Bytes("ok");
  }

  std::mutex mutex_;
  std::vector<std::string> served_;
  int seen_at_piece_ = -1;
  std::promise<void> holding_;
  std::promise<void> release_;
  std::shared_future<void> release_future_ = release_.get_future().share();
  InProcessServer server_;
  RawConnection busy_;
  RawConnection bystander_;
};

TEST(HttpconnTurns, PipelinedRequestsLetAnotherConnectionIn) {
  TwoConnections run;
  std::string requests = "GET /hold HTTP/1.1\r\nHost: a\r\n\r\n";
  constexpr int kPipelined = 20;
  for (int i = 0; i < kPipelined; ++i) {
    requests += "GET /pipelined-" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n\r\n";
  }
  run.Run(requests, kPipelined + 1);
  const std::vector<std::string> served = run.Served();
  ASSERT_EQ(served.size(), kPipelined + 3u);
  EXPECT_NE(served.back(), "/bystander") << "served only after every pipelined request";
}

TEST(HttpconnTurns, LongReplyLetsAnotherConnectionIn) {
  TwoConnections run;
  run.Run("GET /hold-long HTTP/1.1\r\nHost: a\r\n\r\n", 1);
  EXPECT_GE(run.BystanderSeenAtPiece(), 0) << "served only after the whole reply";
}

TEST(HttpconnTurns, PendingWorkLetsAnotherConnectionIn) {
  TwoConnections run;
  run.Run("GET /hold-loop HTTP/1.1\r\nHost: a\r\n\r\n", 1);
  EXPECT_GE(run.BystanderSeenAtPiece(), 0) << "served only after the pending work";
}

}  // namespace
}  // namespace dirserve::testing
