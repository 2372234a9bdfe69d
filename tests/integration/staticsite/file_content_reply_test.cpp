// FileContentReply on the real response over a loopback connection, for files
// that the server cannot reposition: a pipe stands in for such a file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include "httpconn/connection_io.h"
#include "httpconn/response.h"
#include "staticsite/file_content_reply.h"
#include "support/raw_client.h"

namespace dirserve::staticsite {
namespace {

// The bytes a client receives when `request` is answered from `fd`.
std::string Reply(httpconn::ParsedRequest request, const FileStatus& status, int fd) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io);
  // The connect completes from the listen backlog before accept is called, so one thread can set
  // up both ends without running the io_context.
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  // The coroutine holds request and status by reference, which works because io.run() finishes it
  // before Reply returns.
  asio::co_spawn(
      io,
      [&request, &status, fd, s = std::move(server)]() mutable -> asio::awaitable<void> {
        httpconn::ConnectionSocket socket(std::move(s));
        httpconn::ConnectionIo conn(socket);
        httpconn::Response response(request, conn);
        co_await FileContentReply(request, response, status, fd);
        co_await response.Complete(false);
        conn.Close();
      },
      asio::detached);
  // Nothing reads the client until run() returns, so the reply has to fit in the socket buffers; a
  // large one would stall here.
  io.run();
  std::string out;
  std::error_code ec;
  // The read has no size and ends at the server's close; ec absorbs that end of file, which would
  // otherwise be thrown.
  asio::read(client, asio::dynamic_buffer(out), ec);
  return testing::MaskDate(out);
}

struct Pipe {
  Pipe() {
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    // Five bytes, matching the size of 5 in both FileStatus values. They can be read, but lseek on
    // a pipe fails with ESPIPE.
    EXPECT_EQ(::write(fds[1], "hello", 5), 5);
  }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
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
