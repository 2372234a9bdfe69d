// Accepting in process, on the real listener code: the workers accept and
// serve on their own threads with the connection options set, a reported
// failure hands accepting to the owning thread for one shared back-off
// sequence and back, and a hard failure ends the accept loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "listener/accept_coordinator.h"
#include "listener/accept_loop.h"
#include "listener/listen_address.h"
#include "listener/listening_socket.h"
#include "listener/workers.h"
#include "support/raw_client.h"

namespace dirserve::testing {
namespace {

using namespace std::chrono_literals;

// A listener (on 127.0.0.1 unless named) with two workers accepting and the
// owning thread's loop running on a thread of its own. Records, for every
// connection the callback gets, its thread and socket options.
class InProcessListener {
 public:
  struct Seen {
    std::thread::id thread;
    int nodelay = 0, keepalive = 0, idle = 0, interval = 0;
  };

  explicit InProcessListener(const char* address = "127.0.0.1:0") {
    using namespace dirserve::listener;
    const ResolvedAddress resolved = ResolveListenAddress(address);
    EXPECT_TRUE(resolved.address) << resolved.error;
    const ListeningSocket listening = OpenListeningSocket(*resolved.address, 16);
    EXPECT_GE(listening.fd, 0) << listening.error;
    fd_ = listening.fd;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
    const bool v6 = bound.ss_family == AF_INET6;
    port_ = ntohs(v6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                     : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    workers_.emplace(fd_, coordinator_, callback_, 2);
    owner_ = std::thread([this] {
      failure_ = listener::RunAcceptLoop(fd_, coordinator_, *workers_);
      ended_ = true;
    });
  }
  ~InProcessListener() {
    if (owner_.joinable()) {
      ::shutdown(fd_, SHUT_RDWR);
      owner_.join();
    }
    workers_.reset();
    ::close(fd_);
  }

  std::uint16_t Port() const { return port_; }
  listener::AcceptCoordinator& Coordinator() { return coordinator_; }

  // The next connection the callback got, if one comes within 10 s.
  std::optional<Seen> NextConnection() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, 10s, [&] { return !seen_.empty(); })) {
      return std::nullopt;
    }
    const Seen s = seen_.front();
    seen_.erase(seen_.begin());
    return s;
  }

  // Ends the listener by shutting its socket down; returns the loop's error.
  std::string ShutDownAndWait() {
    ::shutdown(fd_, SHUT_RDWR);
    for (int i = 0; i < 500 && !ended_; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    if (!ended_) {
      return "the accept loop did not end";
    }
    owner_.join();
    return failure_;
  }

  // Taken from the thread object on the test's thread: the owning thread storing its own id
  // would race with this read.
  std::thread::id OwnerThread() const { return owner_.get_id(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Seen> seen_;
  const listener::ConnectionCallback callback_ = [this](runtime::EventLoop&, int fd) {
    Seen seen;
    seen.thread = std::this_thread::get_id();
    socklen_t n = sizeof(int);
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &seen.nodelay, &n);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &seen.keepalive, &n);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seen.idle, &n);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seen.interval, &n);
    // Closed before the test hears of it: a test that takes every descriptor
    // away next finds none of its connections still open.
    ::close(fd);
    std::lock_guard lock(mutex_);
    seen_.push_back(seen);
    arrived_.notify_all();
  };
  listener::AcceptCoordinator coordinator_;
  std::optional<listener::Workers> workers_;
  std::thread owner_;
  std::string failure_;
  std::atomic<bool> ended_{false};
};

// Sends what the process writes to standard error into a file while it lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  std::string Text() const {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(::fileno(file_), buffer, sizeof buffer, at);
      if (n <= 0) {
        return text;
      }
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }
  // Waits up to 10 s for `n` lines and returns them with their date masked.
  std::vector<std::string> WaitForLines(std::size_t n) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i, std::this_thread::sleep_for(20ms)) {
      lines.clear();
      std::istringstream in(Text());
      for (std::string line; std::getline(in, line);) {
        lines.push_back(std::regex_replace(
            line, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"), "DATE "));
      }
      if (lines.size() >= n) {
        break;
      }
    }
    return lines;
  }

 private:
  std::FILE* file_;
  int saved_;
};

// Whoever accepts, serves: each connection reaches the callback on a worker
// thread with its options set; a hard failure met by a worker ends the loop.
TEST(AcceptLoop, WorkersAcceptAndServeOnTheirOwnThreads) {
  InProcessListener listener;
  std::vector<std::unique_ptr<RawConnection>> clients;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<RawConnection>("127.0.0.1", listener.Port()));
    const auto seen = listener.NextConnection();
    ASSERT_TRUE(seen) << "connection " << i << " never reached the callback";
    EXPECT_NE(seen->thread, listener.OwnerThread());
    EXPECT_NE(seen->nodelay, 0);
    EXPECT_NE(seen->keepalive, 0);
    EXPECT_EQ(seen->idle, 180);
    EXPECT_EQ(seen->interval, 180);
    threads.insert(seen->thread);
  }
  EXPECT_LE(threads.size(), 2u);
  EXPECT_EQ(listener.ShutDownAndWait(), "accept tcp 127.0.0.1:" + std::to_string(listener.Port()) +
                                            ": accept4: invalid argument");
}

// Connections that arrive together are spread over the workers, whichever of them woke for
// them: neither worker ends up with far more than the other (here the connections never end,
// so the counts only grow).
TEST(AcceptLoop, ConnectionsArrivingTogetherSpreadOverTheWorkers) {
  InProcessListener listener;
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<RawConnection>("127.0.0.1", listener.Port()));
  }
  std::map<std::thread::id, int> per_thread;
  for (int i = 0; i < 16; ++i) {
    const auto seen = listener.NextConnection();
    ASSERT_TRUE(seen) << "connection " << i << " never reached the callback";
    ++per_thread[seen->thread];
  }
  ASSERT_EQ(per_thread.size(), 2u);
  for (const auto& [thread, count] : per_thread) {
    EXPECT_GE(count, 5);
  }
  listener.ShutDownAndWait();
}

// The connection options are set once, on the listening socket: every
// accepted socket must carry them, whichever kind of listener took it (an IPv4
// client of the wildcard listener comes through an IPv6 socket).
TEST(AcceptLoop, AcceptedSocketsCarryTheConnectionOptions) {
  const struct {
    const char* listen;
    const char* client;
  } cases[] = {
      {"127.0.0.1:0", "127.0.0.1"}, {"[::1]:0", "::1"}, {":0", "127.0.0.1"}, {":0", "::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " <- " + c.client);
    InProcessListener listener(c.listen);
    RawConnection client(c.client, listener.Port());
    const auto seen = listener.NextConnection();
    ASSERT_TRUE(seen) << "the connection never reached the callback";
    EXPECT_NE(seen->nodelay, 0);
    EXPECT_NE(seen->keepalive, 0);
    EXPECT_EQ(seen->idle, 180);
    EXPECT_EQ(seen->interval, 180);
  }
}

// A failure a worker reports pauses every worker: the owning thread writes
// one line per failed accept from one delay sequence, takes the next
// connection itself and hands accepting back; the delay then starts again.
TEST(AcceptLoop, OwningThreadTakesOverAfterReportedFailures) {
  StderrCapture log;
  InProcessListener listener;
  const std::string prefix =
      "DATE http: Accept error: accept tcp 127.0.0.1:" + std::to_string(listener.Port()) +
      ": accept4: ";
  listener.Coordinator().Report(EMFILE);
  listener.Coordinator().Report(EINTR);
  EXPECT_EQ(log.WaitForLines(2),
            (std::vector<std::string>{prefix + "too many open files; retrying in 5ms",
                                      prefix + "interrupted system call; retrying in 10ms"}));
  EXPECT_TRUE(listener.Coordinator().Paused());

  RawConnection taken_by_owner("127.0.0.1", listener.Port());
  const auto first = listener.NextConnection();
  ASSERT_TRUE(first) << "the owning thread did not take the connection";
  EXPECT_NE(first->thread, listener.OwnerThread());
  EXPECT_EQ(first->idle, 180);
  for (int i = 0; i < 500 && listener.Coordinator().Paused(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(listener.Coordinator().Paused());
  RawConnection taken_by_worker("127.0.0.1", listener.Port());
  ASSERT_TRUE(listener.NextConnection());

  listener.Coordinator().Report(ETIMEDOUT);
  const std::vector<std::string> lines = log.WaitForLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], prefix + "connection timed out; retrying in 5ms");
  // Still paused: the owning thread's own accept meets the hard failure.
  EXPECT_EQ(listener.ShutDownAndWait(), "accept tcp 127.0.0.1:" + std::to_string(listener.Port()) +
                                            ": accept4: invalid argument");
  EXPECT_EQ(log.WaitForLines(3).size(), 3u);
}

// Runs the failure path once with descriptors to spare: a sanitizer needs some the first
// time it checks an object.
void WarmUpFailurePath(StderrCapture& log, InProcessListener& listener) {
  listener.Coordinator().Report(EINTR);
  ASSERT_EQ(log.WaitForLines(1).size(), 1u);
  RawConnection warm_up("127.0.0.1", listener.Port());
  ASSERT_TRUE(listener.NextConnection());
}

// While no descriptor is free the owning thread's accepts go on failing, one
// line each, though no connection waits: accept4 takes its descriptor number
// before it looks for one.
TEST(AcceptLoop, OwningThreadGoesOnFailingWhileNoDescriptorIsFree) {
  StderrCapture log;
  InProcessListener listener;
  const std::string prefix =
      "DATE http: Accept error: accept tcp 127.0.0.1:" + std::to_string(listener.Port()) +
      ": accept4: ";
  ASSERT_NO_FATAL_FAILURE(WarmUpFailurePath(log, listener));

  // A soft limit of 0 leaves no descriptor number free, whatever the other threads open or
  // close meanwhile; a limit at the lowest free number, counted here, would not: a descriptor
  // another thread held at the count (a stray connection a worker takes and closes) frees
  // one below it.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlimit none_free{0, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_free), 0);
  listener.Coordinator().Report(EMFILE);
  const std::vector<std::string> lines = log.WaitForLines(4);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4),
            (std::vector<std::string>{prefix + "too many open files; retrying in 5ms",
                                      prefix + "too many open files; retrying in 10ms",
                                      prefix + "too many open files; retrying in 20ms"}));

  RawConnection after("127.0.0.1", listener.Port());
  EXPECT_TRUE(listener.NextConnection()) << "no connection taken once descriptors are free";
}

// A client whose socket is made while descriptors are free and that connects once none is:
// no accept can take it until Free(), whoever tries.
class ConnectsWhileNoneFree {
 public:
  explicit ConnectsWhileNoneFree(std::uint16_t port)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    const rlimit none_free{0, saved_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &none_free), 0);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ConnectsWhileNoneFree(const ConnectsWhileNoneFree&) = delete;
  ConnectsWhileNoneFree& operator=(const ConnectsWhileNoneFree&) = delete;
  ~ConnectsWhileNoneFree() {
    Free();
    ::close(fd_);
  }

  bool Connect() {
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) == 0;
  }
  void Free() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  int fd_;
  rlimit saved_{};
  sockaddr_in to_{};
};

// With no descriptor free, the workers report `reports` and a client connects; once
// `lines_first` lines are written descriptors are free again and the client must be taken.
void TakenOnceFree(StderrCapture& log, InProcessListener& listener, const std::vector<int>& reports,
                   std::size_t lines_first) {
  ConnectsWhileNoneFree waiting(listener.Port());
  for (const int error_number : reports) {
    listener.Coordinator().Report(error_number);
  }
  const bool connected = waiting.Connect();
  const std::size_t before_free = log.WaitForLines(lines_first).size();
  waiting.Free();
  ASSERT_TRUE(connected);
  ASSERT_GE(before_free, lines_first);
  ASSERT_TRUE(listener.NextConnection()) << "the waiting connection was not taken";
}

// Many workers failing at the same moment do not stack their delays before the next try:
// each failure written is followed by its sleep and one accept, so once descriptors are free
// again the waiting connection is taken within one delay, and the failures reported before
// it are over (summed, their delays would be over ten seconds): no line is written for them
// and the workers accept again.
TEST(AcceptLoop, FailuresReportedAtOnceEndWithTheNextConnectionTaken) {
  StderrCapture log;
  InProcessListener listener;
  ASSERT_NO_FATAL_FAILURE(WarmUpFailurePath(log, listener));
  constexpr std::size_t kReports = 20;
  ASSERT_NO_FATAL_FAILURE(
      TakenOnceFree(log, listener, std::vector<int>(kReports, EMFILE), /*lines_first=*/4));
  // Every line is written before the accept that takes the connection.
  const std::size_t at_connection = log.WaitForLines(0).size();
  EXPECT_LT(at_connection, 1 + kReports) << "every reported failure was slept on first";
  for (int i = 0; i < 500 && listener.Coordinator().Paused(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(listener.Coordinator().Paused());
  RawConnection taken_by_worker("127.0.0.1", listener.Port());
  ASSERT_TRUE(listener.NextConnection());
  EXPECT_EQ(log.WaitForLines(0).size(), at_connection);
}

// A hard failure a worker reported is not over with the next connection taken: it still
// ends the loop.
TEST(AcceptLoop, HardFailureReportedBehindTemporaryOnesStillEndsTheLoop) {
  StderrCapture log;
  InProcessListener listener;
  ASSERT_NO_FATAL_FAILURE(WarmUpFailurePath(log, listener));
  // Eight temporary ones first: seconds of delays before the hard one could come up.
  std::vector<int> reports(8, EMFILE);
  reports.push_back(ENFILE);
  ASSERT_NO_FATAL_FAILURE(TakenOnceFree(log, listener, reports, /*lines_first=*/3));
  EXPECT_EQ(listener.ShutDownAndWait(), "accept tcp 127.0.0.1:" + std::to_string(listener.Port()) +
                                            ": accept4: too many open files in system");
}

}  // namespace
}  // namespace dirserve::testing
