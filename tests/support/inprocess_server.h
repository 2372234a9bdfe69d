// InProcessServer: the real connection task with a test handler, served on a
// loopback port by a background io_context thread. For tests of the engine's
// bytes on the wire without the static site behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "httpconn/parsed_request.h"
#include "httpconn/response.h"

namespace dirserve::testing {

using TestHandlerFn =
    std::function<asio::awaitable<void>(httpconn::ParsedRequest&, httpconn::Response&)>;

class InProcessServer {
 public:
  // Listens on `host` (127.0.0.1 or ::1) at a free port and serves every connection with `fn`.
  explicit InProcessServer(TestHandlerFn fn, const std::string& host = "127.0.0.1");
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;
  ~InProcessServer();  // stops the io_context and joins its thread

  std::uint16_t Port() const { return port_; }

 private:
  class Handler;
  asio::io_context io_;
  std::unique_ptr<Handler> handler_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace dirserve::testing
