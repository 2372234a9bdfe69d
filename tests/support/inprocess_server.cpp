// The in-process server: a loop thread accepting on a loopback port and
// serving each socket with ServeConnection.
#include "support/inprocess_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "httpconn/connection.h"
#include "httpconn/request_handler.h"
#include "runtime/runnable.h"
#include "runtime/watch.h"

namespace dirserve::testing {

// Accepts connections on a loopback port and passes each socket to ServeConnection, with the
// caller's function answering the requests. The constructor binds, listens, learns the port and
// starts the loop thread. That thread's first Accept empties the queue and arms the watch, and
// from then on readiness of the listening socket leads back to Accept through Ready. The
// destructor ends the thread before it takes down what the thread uses.
class InProcessServer::Handler : public httpconn::RequestHandler {
 public:
  explicit Handler(TestHandlerFn fn) : fn_(std::move(fn)) {}
  void Serve(httpconn::ParsedRequest& request, httpconn::Reply& reply) override {
    // Runs on the loop thread, so state the function shares with the test's thread needs its own
    // synchronisation.
    fn_(request, reply);
  }

 private:
  TestHandlerFn fn_;
};

// Takes every waiting connection, then waits on the listening socket again.
class InProcessServer::Acceptor : public runtime::Runnable {
 public:
  Acceptor(runtime::EventLoop& loop, int fd, httpconn::RequestHandler& handler)
      : Runnable(&Ready), loop_(loop), fd_(fd), handler_(handler) {
    if (!watch_.Register(loop, fd)) {
      throw std::runtime_error("cannot register the listening socket");
    }
  }
  void Accept() {
    for (;;) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        httpconn::ServeConnection(loop_, fd, handler_);
        continue;
      }
      // These errors concern one call or one lost connection, and others may still be queued. An
      // empty queue gives EAGAIN instead, which leads to the wait below.
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      watch_.WaitReadable(*this);
      return;
    }
  }

 private:
  static void Ready(runtime::Runnable& self, bool run) {
    if (run) {
      static_cast<Acceptor&>(self).Accept();
    }
  }
  runtime::EventLoop& loop_;
  runtime::Watch watch_;
  int fd_;
  httpconn::RequestHandler& handler_;
};

InProcessServer::InProcessServer(TestHandlerFn fn, const std::string& host)
    : handler_(std::make_unique<Handler>(std::move(fn))) {
  const bool v6 = host.find(':') != std::string::npos;
  listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    throw std::runtime_error("socket");
  }
  // Zeroed, so the port stays 0 and bind picks a free one; getsockname then writes the real
  // address over it.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    length = sizeof a;
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen");
  }
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                   : reinterpret_cast<sockaddr_in&>(address).sin_port);
  acceptor_ = std::make_unique<Acceptor>(loop_, listen_fd_, *handler_);
  // Started last, because the thread uses the acceptor at once.
  thread_ = std::thread([this] {
    acceptor_->Accept();
    loop_.Run();
    loop_.Abandon();
  });
}

InProcessServer::~InProcessServer() {
  loop_.Stop();
  thread_.join();
  // After the join, so that Accept cannot be running, and before the close, as the watch is
  // registered on that descriptor.
  acceptor_.reset();
  ::close(listen_fd_);
}

}  // namespace dirserve::testing
