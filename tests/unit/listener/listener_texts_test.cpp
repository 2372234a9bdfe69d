// The small pure rules of the listener: log entries, retry delays, how an
// accept failure is taken, system error texts and the backlog.
#include <gtest/gtest.h>

#include <cerrno>

#include "listener/accept_loop.h"
#include "listener/listen_and_serve.h"
#include "listener/listening_socket.h"
#include "listener/server_log.h"
#include "listener/system_error_text.h"

namespace dirserve::listener {
namespace {

TEST(FormatLogEntry, HeaderAndLineFeedRule) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 1;
  t.tm_hour = 3;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(FormatLogEntry(t, "http: x"), "2024/05/01 03:05:07 http: x\n");
  EXPECT_EQ(FormatLogEntry(t, "http: x\n"), "2024/05/01 03:05:07 http: x\n");
  EXPECT_EQ(FormatLogEntry(t, ""), "2024/05/01 03:05:07 \n");
  EXPECT_EQ(FormatLogEntry(t, "a\nb"), "2024/05/01 03:05:07 a\nb\n");
  EXPECT_EQ(FormatLogEntry(t, "\n"), "2024/05/01 03:05:07 \n");
  t.tm_year = 10000 - 1900;
  t.tm_hour = 23;
  EXPECT_EQ(FormatLogEntry(t, "y"), "10000/05/01 23:05:07 y\n");
}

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

// "Nothing pending" is what a non-blocking accept says whenever another
// worker took the connection first: it must never reach the log.
TEST(ClassifyAcceptError, SkipRetryOrStop) {
  struct Case {
    int error_number;
    AcceptFailure failure;
  } cases[] = {
      {EAGAIN, AcceptFailure::kNothingPending}, {EWOULDBLOCK, AcceptFailure::kNothingPending},
      {ECONNABORTED, AcceptFailure::kAborted},  {EPROTO, AcceptFailure::kAborted},
      {ENETUNREACH, AcceptFailure::kAborted},   {EINTR, AcceptFailure::kTemporary},
      {EMFILE, AcceptFailure::kTemporary},      {ETIMEDOUT, AcceptFailure::kTemporary},
      {ENFILE, AcceptFailure::kFatal},          {ENOBUFS, AcceptFailure::kFatal},
      {ENOMEM, AcceptFailure::kFatal},          {EINVAL, AcceptFailure::kFatal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyAcceptError(c.error_number), c.failure) << c.error_number;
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
