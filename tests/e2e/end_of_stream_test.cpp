// A peer that ends its sending side right behind a request: the connection
// gets its reply and is then closed by the server, however the end of the
// stream arrived (with the request's bytes in one segment, or just behind
// them), on a fresh connection or one that waited between requests.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/raw_client.h"
#include "support/run_together.h"
#include "support/server_process.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

constexpr std::string_view kMissing = "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr std::string_view kKeptAlive = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
// Far longer than the server needs to close a connection whose peer has ended: a connection
// still open after it would stay open for good.
constexpr auto kCloseBound = std::chrono::seconds(10);

// Sends `bytes` and the end of the stream as one segment: corked, the kernel holds the bytes
// back and puts the FIN on the segment that carries them, so the server learns of both at once.
bool SendWithEndOfStream(RawConnection& conn, std::string_view bytes) {
  int on = 1;
  if (::setsockopt(conn.Fd(), IPPROTO_TCP, TCP_CORK, &on, sizeof on) != 0) {
    return false;
  }
  if (!conn.Send(bytes)) {
    return false;
  }
  conn.ShutdownWrite();
  return true;
}

class EndOfStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.WriteFile("hello", "hi\n");
    served_ = StartServing(tree_.Root());
    ASSERT_NE(served_.process, nullptr);
  }

  // Runs `connection(conn)` on `threads` threads x `per_thread` connections at once and
  // returns how many of them were not closed by the server within the bound after their reply.
  int LeftOpen(int threads, int per_thread,
               const std::function<bool(RawConnection&)>& before_close) const {
    std::atomic<int> left_open{0};
    std::atomic<int> failed{0};
    RunTogether(threads, [&](int /*thread*/) {
      for (int i = 0; i < per_thread; ++i) {
        RawConnection conn("127.0.0.1", served_.port);
        if (!conn.Connected() || !before_close(conn)) {
          ++failed;
          continue;
        }
        const std::string rest = conn.ReadUntilClose(kCloseBound);
        if (conn.TimedOut()) {
          ++left_open;
        } else if (rest.rfind("HTTP/1.1 404 Not Found\r\n", 0) != 0) {
          ++failed;
        }
      }
    });
    EXPECT_EQ(failed.load(), 0);
    return left_open.load();
  }

  TempTree tree_;
  Served served_;
};

// The request and the end of the stream together, on connections that have just been made.
TEST_F(EndOfStreamTest, FreshConnectionsEndingBehindTheirRequestAreClosed) {
  EXPECT_EQ(LeftOpen(8, 60,
                     [](RawConnection& conn) {
                       if (!conn.Send(kMissing)) {
                         return false;
                       }
                       conn.ShutdownWrite();
                       return true;
                     }),
            0);
  EXPECT_EQ(
      LeftOpen(8, 20, [](RawConnection& conn) { return SendWithEndOfStream(conn, kMissing); }), 0);
}

// A connection that waited for its next request: the request and the end of the stream reach
// it together (one segment), after it had gone idle between requests.
TEST_F(EndOfStreamTest, IdleConnectionsEndingBehindTheirNextRequestAreClosed) {
  EXPECT_EQ(LeftOpen(8, 8,
                     [](RawConnection& conn) {
                       if (!conn.Send(kKeptAlive)) {
                         return false;
                       }
                       // The reply read in full: the server is waiting for the next request.
                       if (conn.ReadResponse().rfind("HTTP/1.1 200 OK\r\n", 0) != 0) {
                         return false;
                       }
                       return SendWithEndOfStream(conn, kMissing);
                     }),
            0);
}

// A head cut short by the end of the stream gets the bad-request reply and is closed, fresh or
// after a wait.
TEST_F(EndOfStreamTest, HeadCutShortByTheEndOfTheStreamIsClosed) {
  for (const bool after_a_request : {false, true}) {
    SCOPED_TRACE(after_a_request ? "after a request" : "fresh");
    RawConnection conn("127.0.0.1", served_.port);
    ASSERT_TRUE(conn.Connected());
    if (after_a_request) {
      ASSERT_TRUE(conn.Send(kKeptAlive));
      ASSERT_EQ(conn.ReadResponse().rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
    }
    ASSERT_TRUE(SendWithEndOfStream(conn, "GET /hello HTTP/1.1\r\nHost:"));
    EXPECT_EQ(conn.ReadUntilClose(kCloseBound),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n\r\n400 Bad Request");
    EXPECT_FALSE(conn.TimedOut());
  }
}

}  // namespace
}  // namespace dirserve::testing
