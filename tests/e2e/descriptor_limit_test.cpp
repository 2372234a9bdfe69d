// The built binary under a small descriptor limit: the workers it starts leave
// room for connections, so a GET is answered, a flood of connections gets the
// accept back-off lines, and serving resumes once the flood has closed.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/worker_threads.h"
#include "support/accept_log.h"
#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

using namespace std::chrono_literals;

std::size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  const std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  return ec ? 0 : static_cast<std::size_t>(std::distance(fds, {}));
}

// What a server started without a small limit holds once its start-up probe has gone: its
// workers' machinery on every core it may run on, and nothing for connections.
std::size_t HeldWhenIdle(const std::string& root) {
  Served served = StartServing(root);
  if (!served.process) {
    return 0;
  }
  std::size_t last = 0;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(50ms);
    const std::size_t now = OpenDescriptors(served.process->Pid());
    if (now == last) {
      break;
    }
    last = now;
  }
  return last;
}

std::string GetFile(std::uint16_t port) {
  RawConnection c("127.0.0.1", port);
  if (!c.Connected() || !c.Send("GET /a.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")) {
    return "";
  }
  return c.ReadUntilClose(10s);
}

bool Answered(const std::string& reply) {
  return reply.starts_with("HTTP/1.1 200 OK\r\n") && reply.ends_with("\r\n\r\nhello\n");
}

TEST(DescriptorLimit, WorkersLeaveRoomForConnections) {
  TempTree tree;
  tree.WriteFile("a.txt", "hello\n");
  std::vector<long> limits = {32};
  // A limit that the machinery of one worker per core would take whole: it shows the
  // fault on any machine with at least two cores, whatever their number.
  if (runtime::UsableCpuCount() >= 2) {
    const std::size_t held = HeldWhenIdle(tree.Root());
    ASSERT_GT(held, 3u);
    limits.push_back(static_cast<long>(held));
  }
  for (const long limit : limits) {
    SCOPED_TRACE(::testing::Message() << "descriptor limit " << limit);
    RunOptions options;
    options.nofile_limit = limit;
    Served served = StartServing(tree.Root(), options);
    ASSERT_TRUE(served.process);
    EXPECT_TRUE(Answered(GetFile(served.port)));

    // More connections than the limit allows: the accepts that find no descriptor back off.
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (long i = 0; i < limit; ++i) {
      flood.push_back(std::make_unique<RawConnection>("127.0.0.1", served.port));
      ASSERT_TRUE(flood.back()->Connected());
    }
    std::vector<std::string> delays;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         delays.size() < 2 && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
      delays = AcceptRetryDelays(served.process->Stderr(), served.port);
    }
    ASSERT_GE(delays.size(), 2u) << served.process->Stderr();
    // The sequence itself is the accept loop's test; here a descriptor the server frees late
    // (the end of the connection above, seen after the flood began) may restart it at 5ms.
    EXPECT_EQ(delays[0], "5ms");
    EXPECT_TRUE(delays[1] == "5ms" || delays[1] == "10ms") << delays[1];

    flood.clear();
    std::string reply;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !Answered(reply) && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
      reply = GetFile(served.port);
    }
    EXPECT_TRUE(Answered(reply)) << reply;
    EXPECT_TRUE(served.process->Running());
    EXPECT_EQ(served.process->Stdout(), "");
  }
}

}  // namespace
}  // namespace dirserve::testing
