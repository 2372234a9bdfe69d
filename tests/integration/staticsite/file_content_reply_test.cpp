// FileContentReply's reply sent as the connection sends it, through the real
// response over a socketpair, for files that the server cannot reposition: a
// pipe stands in for such a file.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "httpconn/connection_io.h"
#include "httpconn/reply.h"
#include "httpconn/reply_sender.h"
#include "httpconn/response.h"
#include "runtime/event_loop.h"
#include "runtime/spawn.h"
#include "staticsite/file_content_reply.h"
#include "staticsite/file_hold.h"
#include "staticsite/unique_fd.h"
#include "support/raw_client.h"

namespace dirserve::staticsite {
namespace {

// The bytes a client receives when `request` is answered from `fd`, which the reply takes.
std::string Reply(httpconn::ParsedRequest request, const FileStatus& status, int fd) {
  int pair[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  runtime::EventLoop loop;
  {
    runtime::EventLoop::Driving driving(loop);
    runtime::Spawn(loop,
                   [](httpconn::ParsedRequest& request, const FileStatus& status, int fd,
                      int server) -> runtime::Task<void> {
                     httpconn::ConnectionSocket socket(server, /*non_blocking=*/false);
                     httpconn::ConnectionIo conn(socket);
                     httpconn::Reply reply;
                     FileContentReply(request, reply, status, FileHold(UniqueFd(fd)));
                     httpconn::Response response(request, conn, reply.header);
                     co_await httpconn::SendReply(reply, response, conn);
                     co_await response.Complete(false);
                     conn.Close();
                   }(request, status, fd, pair[1]));
    loop.RunQueued();
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pair[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pair[0]);
  return testing::MaskDate(out);
}

// A pipe holding "hello"; its read end is given to the reply.
struct Pipe {
  Pipe() {
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_EQ(::write(fds[1], "hello", 5), 5);
  }
  ~Pipe() { ::close(fds[1]); }
  int fds[2] = {-1, -1};
};

httpconn::ParsedRequest Get(const std::string& range = "") {
  httpconn::ParsedRequest r;
  r.method = "GET";
  r.target = r.path = "/f";
  if (!range.empty()) {
    r.header.Add("Range", range);
  }
  return r;
}

TEST(FileContentReply, SniffedFileThatCannotSeekGets500) {
  Pipe p;
  // The name has no extension, so the content is sniffed, and that step needs the seek. 784111777
  // is the Last-Modified time expected below, in seconds.
  const FileStatus status{"noext", 5, {784111777, 0}, false, 0100644};
  EXPECT_EQ(Reply(Get(), status, p.fds[0]),
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Date: <date>\r\nContent-Length: 18\r\n\r\n"
            "seeker can't seek\n");
}

TEST(FileContentReply, SingleRangeThatCannotSeekGets416WithTheSystemText) {
  Pipe p;
  // A registered extension: no sniffing, so the range step is the first to seek.
  const FileStatus status{"page.html", 5, {0, 0}, false, 0100644};
  // The range lies within the 5 bytes, so the 416 comes from the failed seek and not from its
  // bounds.
  EXPECT_EQ(Reply(Get("bytes=1-2"), status, p.fds[0]),
            "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Date: <date>\r\nContent-Length: 13\r\n\r\n"
            "illegal seek\n");
}

}  // namespace
}  // namespace dirserve::staticsite
