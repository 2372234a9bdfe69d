// InProcessServer: the real connection task with a test handler, served on a
// loopback port by a background loop thread. For tests of the engine's
// bytes on the wire without the static site behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "httpconn/parsed_request.h"
#include "httpconn/reply.h"
#include "runtime/event_loop.h"

namespace dirserve::testing {

using TestHandlerFn = std::function<void(httpconn::ParsedRequest&, httpconn::Reply&)>;

class InProcessServer {
 public:
  // Listens on `host` (127.0.0.1 or ::1) at a free port and serves every connection with `fn`.
  explicit InProcessServer(TestHandlerFn fn, const std::string& host = "127.0.0.1");
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;
  ~InProcessServer();  // stops the loop and joins its thread

  std::uint16_t Port() const { return port_; }

 private:
  class Handler;
  class Acceptor;
  runtime::EventLoop loop_;
  std::unique_ptr<Handler> handler_;
  int listen_fd_ = -1;
  std::unique_ptr<Acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace dirserve::testing
