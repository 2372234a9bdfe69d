// The small pure rules of the listener: retry delays, how an
// accept failure is taken, system error texts and the backlog.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "listener/accept_loop.h"
#include "listener/listen_and_serve.h"
#include "listener/listening_socket.h"
#include "listener/system_error_text.h"

namespace dirserve::listener {
namespace {

TEST(RetryDelay, DoublesFromFiveMillisecondsUpToOneSecond) {
  const char* expected[] = {"5ms",   "10ms",  "20ms", "40ms", "80ms", "160ms",
                            "320ms", "640ms", "1s",   "1s",   "1s"};
  std::chrono::milliseconds delay{0};
  for (const char* text : expected) {
    delay = NextRetryDelay(delay);
    EXPECT_EQ(RetryDelayText(delay), text);
  }
  EXPECT_EQ(delay, std::chrono::seconds(1));
}

// What accept4 really reports in a few situations is taken as the loop must take it. "Nothing
// pending" is what a non-blocking accept says whenever another worker took the connection
// first: it must never reach the log.
TEST(ClassifyAcceptError, WhatAcceptReportsInRealSituations) {
  auto accept_error = [](int fd) {
    errno = 0;
    const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const int error_number = errno;
    if (accepted >= 0) ::close(accepted);
    return error_number;
  };
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  // Not listening yet: the socket itself is unusable for accepting, which no retry mends.
  EXPECT_EQ(ClassifyAcceptError(accept_error(listening)), AcceptFailure::kFatal);
  ASSERT_EQ(::listen(listening, 8), 0);
  EXPECT_EQ(ClassifyAcceptError(accept_error(listening)), AcceptFailure::kNothingPending);

  // A connection waits but no descriptor is free: retried once descriptors come back.
  socklen_t length = sizeof loopback;
  ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&loopback), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  const int lowest_free = ::dup(client);  // every descriptor below it is in use
  ::close(lowest_free);
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const int no_descriptor = accept_error(listening);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(ClassifyAcceptError(no_descriptor), AcceptFailure::kTemporary);
  EXPECT_EQ(accept_error(listening), 0);  // taken once descriptors are free again
  ::close(client);
  ::close(listening);

  // Not a socket at all.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(ClassifyAcceptError(accept_error(pipe_fds[0])), AcceptFailure::kFatal);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// Over every error number, by the rule as the log reader sees it: the temporary failures are
// those whose text is one of four; failures of the pending connection itself (the network
// errors Linux passes on from accept) are skipped; everything else stops the loop.
TEST(ClassifyAcceptError, EveryErrorNumberByItsText) {
  const std::set<std::string> temporary = {"interrupted system call", "too many open files",
                                           "connection timed out"};
  const std::set<int> of_the_pending_connection = {ECONNABORTED, EPROTO,     ENETDOWN,
                                                   ENOPROTOOPT,  EHOSTDOWN,  ENONET,
                                                   EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH};
  for (int error_number = 1; error_number < 134; ++error_number) {
    const std::string text = SystemErrorText(error_number);
    AcceptFailure expected = AcceptFailure::kFatal;
    if (text == "resource temporarily unavailable") {
      expected = AcceptFailure::kNothingPending;  // the fourth temporary text: nothing to log
    } else if (temporary.count(text) != 0) {
      expected = AcceptFailure::kTemporary;
    } else if (of_the_pending_connection.count(error_number) != 0) {
      expected = AcceptFailure::kAborted;
    }
    EXPECT_EQ(ClassifyAcceptError(error_number), expected) << error_number << " " << text;
  }
}

TEST(SystemErrorText, StandardDescriptionsInLowerCase) {
  EXPECT_EQ(SystemErrorText(EADDRINUSE), "address already in use");
  EXPECT_EQ(SystemErrorText(EACCES), "permission denied");
  EXPECT_EQ(SystemErrorText(EADDRNOTAVAIL), "cannot assign requested address");
  EXPECT_EQ(SystemErrorText(EMFILE), "too many open files");
  EXPECT_EQ(SystemErrorText(ENFILE), "too many open files in system");
  EXPECT_EQ(SystemErrorText(ENOBUFS), "no buffer space available");
  EXPECT_EQ(SystemErrorText(ENOMEM), "cannot allocate memory");
  EXPECT_EQ(SystemErrorText(EINTR), "interrupted system call");
  EXPECT_EQ(SystemErrorText(0), "success");
  EXPECT_EQ(SystemErrorText(4095), "errno 4095");
  EXPECT_EQ(SystemErrorText(-1), "errno -1");
}

TEST(ListenBacklog, FirstNumberCappedWithFallback) {
  struct Case {
    std::string_view contents;
    int backlog;
  } cases[] = {
      {"4096\n", 4096},
      {"1", 1},
      {"65535", 65535},
      {"65536\n", 65535},
      {"999999999999999999999", 65535},
      {"0\n", 128},
      {"", 128},
      {"abc", 128},
      {"-5", 128},
      {"12 34", 12},
      {" 300", 128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseListenBacklog(c.contents), c.backlog) << c.contents;
  }
  EXPECT_EQ(ReadListenBacklog("/nonexistent/somaxconn"), 128);
}

}  // namespace
}  // namespace dirserve::listener
