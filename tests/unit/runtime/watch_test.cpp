// Watch: a wait started right after EAGAIN is woken by bytes, by the peer's end
// and by a reset, and a waiter then finds what came with its next call; a wait
// for writing is woken once the peer drains a full buffer (and not the wait for
// reading), or by the peer's reset; a registration ends with Unregister (the
// descriptor stays open and may be registered again) or with the descriptor's
// close; epoll may refuse one.
#include "runtime/watch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "loop_probes.h"
#include "runtime/event_loop.h"

namespace dirserve::runtime {
namespace {

using probes::Log;
using probes::LogEntry;
using probes::RunBounded;

// A connected pair on the loopback; the accepted end does not block.
struct TcpPair {
  TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    server = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    EXPECT_GE(server, 0);
    ::close(listener);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
  ~TcpPair() {
    if (client >= 0) {
      ::close(client);
    }
    ::close(server);
  }
  int client = -1;
  int server = -1;
};

bool FindsNothingToRead(int fd) {
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) == -1 && errno == EAGAIN;
}

struct PeerAct {
  std::string name;
  std::function<void(int& client)> act;
  // What the woken reader's next recv of one byte returns, and errno when that is -1.
  ssize_t read_result;
  int read_errno;
  char byte;
};

TEST(Watch, AWaitForReadingIsWokenByBytesByThePeersEndAndByAReset) {
  const std::vector<PeerAct> acts = {
      {"bytes", [](int& client) { ASSERT_EQ(::send(client, "x", 1, MSG_NOSIGNAL), 1); }, 1, 0, 'x'},
      {"end", [](int& client) { ASSERT_EQ(::shutdown(client, SHUT_WR), 0); }, 0, 0, 0},
      {"reset",
       [](int& client) {
         const linger abort{1, 0};
         ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
         ::close(client);
         client = -1;
       },
       -1, ECONNRESET, 0},
  };
  for (const PeerAct& peer : acts) {
    SCOPED_TRACE(peer.name);
    EventLoop loop;
    EventLoop::Driving driving(loop);
    TcpPair pair;
    Watch watch;
    ASSERT_TRUE(watch.Register(loop, pair.server));
    EXPECT_TRUE(watch.Registered());
    Log log;
    LogEntry reader(log, "reader", [&] { loop.Stop(); });
    ASSERT_TRUE(FindsNothingToRead(pair.server));
    watch.WaitReadable(reader);
    // The registration's own report (the socket is writable) does not wake a reader.
    EXPECT_EQ(loop.Poll(), 0u);
    EXPECT_TRUE(watch.Waiting(reader));
    peer.act(pair.client);
    ASSERT_TRUE(RunBounded(loop));
    EXPECT_EQ(log, (Log{"reader"}));
    EXPECT_FALSE(watch.Waiting(reader));
    char byte = 0;
    errno = 0;
    EXPECT_EQ(::recv(pair.server, &byte, 1, 0), peer.read_result);
    EXPECT_EQ(errno, peer.read_errno);
    EXPECT_EQ(byte, peer.byte);
    watch.Unregister();
  }
}

TEST(Watch, AWaitForWritingIsWokenOnceThePeerDrainsAFullBuffer) {
  EventLoop loop;
  EventLoop::Driving driving(loop);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  Watch watch;
  ASSERT_TRUE(watch.Register(loop, fds[0]));
  EXPECT_EQ(loop.Poll(), 0u);
  const std::string chunk(16384, 'w');
  std::size_t sent = 0;
  for (int i = 0; i < 10000; ++i) {
    const ssize_t n = ::send(fds[0], chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n < 0) {
      ASSERT_EQ(errno, EAGAIN);
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  ASSERT_GT(sent, 0u);
  Log log;
  LogEntry writer(log, "writer", [&] { loop.Stop(); });
  LogEntry reader(log, "reader");
  watch.WaitWritable(writer);
  ASSERT_TRUE(FindsNothingToRead(fds[0]));
  watch.WaitReadable(reader);
  EXPECT_EQ(loop.Poll(), 0u);
  std::string drained(chunk.size(), '\0');
  std::size_t received = 0;
  for (ssize_t n = 0; (n = ::recv(fds[1], drained.data(), drained.size(), 0)) > 0;) {
    received += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(received, sent);
  ASSERT_TRUE(RunBounded(loop));
  EXPECT_EQ(log, (Log{"writer"}));
  EXPECT_TRUE(watch.Waiting(reader));
  EXPECT_EQ(::send(fds[0], "w", 1, MSG_NOSIGNAL), 1);
  ::close(fds[0]);
  watch.Closed();
  ::close(fds[1]);
}

TEST(Watch, AWaitForWritingIsWokenByThePeersReset) {
  EventLoop loop;
  EventLoop::Driving driving(loop);
  TcpPair pair;
  Watch watch;
  ASSERT_TRUE(watch.Register(loop, pair.server));
  EXPECT_EQ(loop.Poll(), 0u);
  const std::string chunk(65536, 'w');
  bool full = false;
  for (int i = 0; i < 10000 && !full; ++i) {
    full = ::send(pair.server, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0;
  }
  ASSERT_TRUE(full);
  ASSERT_EQ(errno, EAGAIN);
  Log log;
  LogEntry writer(log, "writer", [&] { loop.Stop(); });
  watch.WaitWritable(writer);
  EXPECT_EQ(loop.Poll(), 0u);
  const linger abort{1, 0};
  ASSERT_EQ(::setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  ::close(pair.client);
  pair.client = -1;
  ASSERT_TRUE(RunBounded(loop));
  EXPECT_EQ(log, (Log{"writer"}));
  EXPECT_EQ(::send(pair.server, "w", 1, MSG_NOSIGNAL), -1);
  EXPECT_TRUE(errno == ECONNRESET || errno == EPIPE) << errno;
  watch.Unregister();
}

TEST(Watch, UnregisterDropsTheWaitsAndLetsTheOpenDescriptorBeRegisteredAgain) {
  EventLoop loop;
  EventLoop::Driving driving(loop);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  Log log;
  LogEntry reader(log, "reader");
  Watch watch;
  ASSERT_TRUE(watch.Register(loop, fds[0]));
  ASSERT_TRUE(FindsNothingToRead(fds[0]));
  watch.WaitReadable(reader);
  watch.Unregister();
  EXPECT_FALSE(watch.Registered());
  EXPECT_FALSE(watch.Waiting(reader));
  ASSERT_EQ(::send(fds[1], "a", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(loop.Poll(), 0u);
  // Had epoll kept the entry, adding it again would fail.
  ASSERT_TRUE(watch.Register(loop, fds[0]));
  char byte = 0;
  ASSERT_EQ(::recv(fds[0], &byte, 1, 0), 1);
  ASSERT_TRUE(FindsNothingToRead(fds[0]));
  watch.WaitReadable(reader);
  ASSERT_EQ(::send(fds[1], "b", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(loop.Poll(), 1u);
  EXPECT_EQ(log, (Log{"reader"}));
  watch.Unregister();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Watch, ClosingTheDescriptorEndsItsRegistration) {
  EventLoop loop;
  EventLoop::Driving driving(loop);
  Log log;
  LogEntry reader(log, "reader");
  Watch watch;
  int first[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, first), 0);
  ASSERT_TRUE(watch.Register(loop, first[0]));
  ASSERT_TRUE(FindsNothingToRead(first[0]));
  watch.WaitReadable(reader);
  ::close(first[0]);
  watch.Closed();
  EXPECT_FALSE(watch.Registered());
  EXPECT_FALSE(watch.Waiting(reader));
  // The peer's end and what it sends now reach nothing.
  EXPECT_EQ(::send(first[1], "a", 1, MSG_NOSIGNAL), -1);
  ::close(first[1]);
  EXPECT_EQ(loop.Poll(), 0u);
  // The same Watch serves the next descriptor (likely the same number).
  int second[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, second), 0);
  ASSERT_TRUE(watch.Register(loop, second[0]));
  ASSERT_TRUE(FindsNothingToRead(second[0]));
  watch.WaitReadable(reader);
  ASSERT_EQ(::send(second[1], "b", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(loop.Poll(), 1u);
  EXPECT_EQ(log, (Log{"reader"}));
  ::close(second[0]);
  watch.Closed();
  ::close(second[1]);
}

TEST(Watch, ADescriptorEpollRefusesIsNotRegistered) {
  EventLoop loop;
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Watch watch;
  EXPECT_FALSE(watch.Register(loop, ::fileno(file)));
  EXPECT_FALSE(watch.Registered());
  EXPECT_FALSE(watch.Register(loop, ::fileno(file), /*exclusive=*/true));
  EXPECT_FALSE(watch.Registered());
  std::fclose(file);
}

}  // namespace
}  // namespace dirserve::runtime
