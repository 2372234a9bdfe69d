// Listening and accepting as the built binary does them: start-up failure
// lines, which addresses a listen address covers, the descriptor limit raised
// at start, the accept back-off when descriptors run out.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/accept_log.h"
#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

using namespace std::chrono_literals;

const std::string kFailurePrefix = "Failed start server:  ";

// A dual-stack listener on the wildcard address, standing for another process.
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int off = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0) {
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin6_port);
    }
  }
  ~PortHolder() { ::close(fd_); }
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

bool Accepts(const std::string& host, std::uint16_t port) {
  RawConnection c(host, port);
  return c.Connected();
}

// Starts dirserve on `bind_host`:PORT (a free port) and waits until it accepts
// on `probe_host`.
std::unique_ptr<ServerProcess> StartOn(const std::string& bind_host, const std::string& probe_host,
                                       const std::string& root, std::uint16_t& port,
                                       const RunOptions& options = {}) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = FreePort();
    auto p = std::make_unique<ServerProcess>(
        std::vector<std::string>{"-b", bind_host + ":" + std::to_string(port), "-f", root},
        options);
    if (WaitForListening(probe_host, port, 5s) && p->Running()) {
      return p;
    }
  }
  return nullptr;
}

TEST(StartupFailure, OneLineOnStandardOutputAndExitZero) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-b", "-f"}, "listen tcp: address -f: missing port in address"},
      {{"-b", ":99999"}, "listen tcp: address 99999: invalid port"},
      {{"-b", ":nosuchservice"}, "listen tcp: address tcp/nosuchservice: unknown port"},
      {{"-b", "[::1:80"}, "listen tcp: address [::1:80: missing ']' in address"},
      {{"-b", "192.0.2.1:0"}, "listen tcp 192.0.2.1:0: bind: cannot assign requested address"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunDirserve(c.args);
    EXPECT_EQ(r.exit_status, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, kFailurePrefix + c.line + "\n") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
  }
}

TEST(StartupFailure, PortInUse) {
  PortHolder holder;
  ASSERT_NE(holder.Port(), 0);
  const std::string port = std::to_string(holder.Port());
  for (const std::string& bind : {":" + port, "127.0.0.1:" + port}) {
    const RunResult r = RunDirserve({"-b", bind});
    EXPECT_EQ(r.exit_status, 0) << bind;
    EXPECT_EQ(r.out, kFailurePrefix + "listen tcp " + bind + ": bind: address already in use\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(StartupFailure, PrivilegedPortWithoutTheRight) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to start the server as nobody through setpriv";
  }
  int unprivileged_start = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> unprivileged_start;
  if (unprivileged_start <= 80) {
    GTEST_SKIP() << "this system lets every user bind port 80";
  }
  RunOptions options;
  options.as_nobody = true;
  const RunResult r = RunDirserve({"-b", ":80"}, options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kFailurePrefix + "listen tcp :80: bind: permission denied\n");
  EXPECT_EQ(r.err, "");
}

// The sanitizer runtimes need descriptors of their own for their checks and
// report false faults when a start leaves none free.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Three standard descriptors and the listening socket, then the accept
// coordinator's eventfd, then three for each worker's reactor.
TEST(StartupFailure, NoDescriptorsForAnyWorker) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizer runtimes need free descriptors";
  }
  for (const long limit : {4L, 5L, 6L}) {
    const std::uint16_t port = FreePort();
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    RunOptions options;
    options.nofile_limit = limit;
    const RunResult r = RunDirserve({"-b", bind}, options);
    EXPECT_EQ(r.exit_status, 0) << limit << "\n" << r.err;
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex(kFailurePrefix + "listen tcp 127\\.0\\.0\\.1:" + std::to_string(port) +
                          ": [a-z_0-9]+: too many open files\n")))
        << limit << ": " << r.out;
    EXPECT_EQ(r.err, "") << limit;
  }
}

// Room for one worker and one connection: the other workers cannot start, and
// the one that did serves.
TEST(Listening, ServesWithTheWorkersThatCouldStart) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizer runtimes need free descriptors";
  }
  TempTree tree;
  RunOptions options;
  options.nofile_limit = 9;
  std::uint16_t port = 0;
  auto server = StartOn("127.0.0.1", "127.0.0.1", tree.Root(), port, options);
  ASSERT_TRUE(server) << "no server with 9 descriptors";
  RawConnection c("127.0.0.1", port);
  ASSERT_TRUE(c.Connected());
  c.Send("OPTIONS * HTTP/1.0\r\n\r\n");
  EXPECT_EQ(c.ReadUntilClose().rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(server->Running());
  EXPECT_EQ(server->Stdout(), "");
}

TEST(Listening, WildcardAddressesTakeBothFamilies) {
  TempTree tree;
  // "0" is a host name that the resolver reads as 0.0.0.0.
  for (const std::string host : {"", "0.0.0.0", "[::]", "0"}) {
    std::uint16_t port = 0;
    auto server = StartOn(host, "127.0.0.1", tree.Root(), port);
    ASSERT_TRUE(server) << "no server on " << host;
    EXPECT_TRUE(Accepts("127.0.0.1", port)) << host;
    EXPECT_TRUE(Accepts("::1", port)) << host;
    EXPECT_TRUE(server->Running());
    EXPECT_EQ(server->Stdout(), "") << host;
    EXPECT_EQ(server->Stderr(), "") << host;
  }
}

TEST(Listening, SpecificAddressTakesOnlyItsOwn) {
  TempTree tree;
  std::uint16_t port = 0;
  auto v4 = StartOn("127.0.0.1", "127.0.0.1", tree.Root(), port);
  ASSERT_TRUE(v4);
  EXPECT_FALSE(Accepts("::1", port));
  auto v6 = StartOn("[::1]", "::1", tree.Root(), port);
  ASSERT_TRUE(v6);
  EXPECT_FALSE(Accepts("127.0.0.1", port));
}

TEST(Listening, HostNameListensOnItsFirstIpv4Address) {
  std::ifstream hosts("/etc/hosts");
  bool v4 = false;
  bool v6 = false;
  for (std::string line; std::getline(hosts, line);) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address;
    fields >> address;
    for (std::string name; fields >> name;) {
      if (name == "localhost") {
        v4 = v4 || address == "127.0.0.1";
        v6 = v6 || address == "::1";
      }
    }
  }
  if (!v4 || !v6) {
    GTEST_SKIP() << "/etc/hosts does not give localhost both 127.0.0.1 and ::1";
  }
  TempTree tree;
  std::uint16_t port = 0;
  auto server = StartOn("localhost", "127.0.0.1", tree.Root(), port);
  ASSERT_TRUE(server);
  EXPECT_FALSE(Accepts("::1", port));
}

int DescriptorCount(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return -1;
  }
  int n = 0;
  while (const dirent* e = ::readdir(d)) {
    n += e->d_name[0] != '.';
  }
  ::closedir(d);
  return n;
}

// The descriptors the server holds when no connection is open: the same count for 250 ms, since
// on a loaded machine (or under ThreadSanitizer) a worker can take longer than one sample to
// open its reactor.
int SteadyDescriptorCount(pid_t pid) {
  int last = DescriptorCount(pid);
  int unchanged = 0;
  for (int i = 0; i < 100 && unchanged < 5; ++i) {
    std::this_thread::sleep_for(50ms);
    const int now = DescriptorCount(pid);
    unchanged = now == last ? unchanged + 1 : 0;
    last = now;
  }
  return last;
}

// Changes the soft limit only: raising the hard one would need a capability.
bool SetDescriptorLimit(pid_t pid, rlim_t soft, rlim_t hard) {
  const rlimit lim{soft, hard};
  return ::prlimit(pid, RLIMIT_NOFILE, &lim, nullptr) == 0;
}

// The soft and hard descriptor limits of `pid` as /proc shows them ("unlimited" or a number).
std::pair<std::string, std::string> DescriptorLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  const std::string name = "Max open files";
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with(name)) {
      std::istringstream fields(line.substr(name.size()));
      std::string soft;
      std::string hard;
      fields >> soft >> hard;
      return {soft, hard};
    }
  }
  return {};
}

// Started with a soft limit that leaves room for two workers at most, the server raises it to
// the hard one before it counts its workers: it holds what a server started with both at the
// hard limit holds, one worker's descriptors for each core.
TEST(Listening, RaisesTheSoftDescriptorLimitToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  const long hard = static_cast<long>(own.rlim_max);
  ASSERT_GT(hard, 64) << "the hard limit leaves no room for the case";
  TempTree tree;
  RunOptions options;
  options.nofile_limit = hard;
  std::uint16_t port = 0;
  auto reference = StartOn("127.0.0.1", "127.0.0.1", tree.Root(), port, options);
  ASSERT_TRUE(reference);
  const int held_at_hard = SteadyDescriptorCount(reference->Pid());
  EXPECT_EQ(DescriptorLimits(reference->Pid()),
            std::make_pair(std::to_string(hard), std::to_string(hard)));
  reference.reset();

  options.nofile_soft_limit = 16;
  auto server = StartOn("127.0.0.1", "127.0.0.1", tree.Root(), port, options);
  ASSERT_TRUE(server);
  EXPECT_EQ(DescriptorLimits(server->Pid()),
            std::make_pair(std::to_string(hard), std::to_string(hard)));
  EXPECT_EQ(SteadyDescriptorCount(server->Pid()), held_at_hard);
  RawConnection c("127.0.0.1", port);
  ASSERT_TRUE(c.Send("OPTIONS * HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(c.ReadUntilClose().rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(server->Stdout(), "");
  EXPECT_EQ(server->Stderr(), "");
}

std::vector<std::string> WaitForDelays(ServerProcess& server, std::uint16_t port, std::size_t n) {
  std::vector<std::string> delays;
  for (auto deadline = std::chrono::steady_clock::now() + 15s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    delays = AcceptRetryDelays(server.Stderr(), port);
    if (delays.size() >= n) {
      break;
    }
  }
  return delays;
}

// With the limit at the number of descriptors the server holds, no connection
// can be taken: every accept fails until the limit is raised.
TEST(AcceptLoop, BacksOffWhileDescriptorsRunOutThenResumes) {
  TempTree tree;
  int needed = 0;
  {
    std::uint16_t port = 0;
    auto server = StartOn("127.0.0.1", "127.0.0.1", tree.Root(), port);
    ASSERT_TRUE(server);
    needed = SteadyDescriptorCount(server->Pid());
  }
  ASSERT_GT(needed, 3);

  // Twice what the workers need: the workers of every core start, as without a limit, and
  // leave more than the quarter they keep free.
  const rlim_t hard = 2 * needed;
  RunOptions options;
  options.nofile_limit = static_cast<long>(hard);
  std::uint16_t port = 0;
  auto server = StartOn("127.0.0.1", "127.0.0.1", tree.Root(), port, options);
  ASSERT_TRUE(server);
  ASSERT_EQ(SteadyDescriptorCount(server->Pid()), needed);

  {
    // A sanitizer checks each kind of object the first time it sees one, and
    // needs descriptors to do so: let it see a connection like `first` while
    // it still can.
    RawConnection warm_up("127.0.0.1", port);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(SteadyDescriptorCount(server->Pid()), needed);
  ASSERT_TRUE(SetDescriptorLimit(server->Pid(), needed, hard));
  auto first = std::make_unique<RawConnection>("127.0.0.1", port);
  ASSERT_TRUE(first->Connected());
  const std::vector<std::string> backoff = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                                            "160ms", "320ms", "640ms", "1s",   "1s"};
  std::vector<std::string> delays = WaitForDelays(*server, port, backoff.size());
  ASSERT_GE(delays.size(), backoff.size()) << server->Stderr();
  delays.resize(backoff.size());
  EXPECT_EQ(delays, backoff);
  EXPECT_EQ(server->Stdout(), "");

  // Free descriptors again: the next connection is taken (and, asking for a
  // close, closed).
  first.reset();
  ASSERT_TRUE(SetDescriptorLimit(server->Pid(), hard, hard));
  {
    RawConnection c("127.0.0.1", port);
    ASSERT_TRUE(c.Connected());
    c.Send("GET / HTTP/1.0\r\n\r\n");
    c.ShutdownWrite();
    EXPECT_TRUE(c.ClosedByPeer(10s)) << "the connection was never taken";
  }

  // After a successful accept the delay starts again at 5 ms.
  const std::size_t before = AcceptRetryDelays(server->Stderr(), port).size();
  ASSERT_TRUE(SetDescriptorLimit(server->Pid(), needed, hard));
  RawConnection again("127.0.0.1", port);
  delays = WaitForDelays(*server, port, before + 2);
  ASSERT_GE(delays.size(), before + 2);
  EXPECT_EQ(delays[before], "5ms");
  EXPECT_EQ(delays[before + 1], "10ms");
  EXPECT_TRUE(server->Running());
}

}  // namespace
}  // namespace dirserve::testing
