// The in-process server: an accept loop spawning ServeConnection per socket.
#include "support/inprocess_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "httpconn/connection_task.h"
#include "httpconn/request_handler.h"

namespace dirserve::testing {

class InProcessServer::Handler : public httpconn::RequestHandler {
 public:
  explicit Handler(TestHandlerFn fn) : fn_(std::move(fn)) {}
  asio::awaitable<void> Serve(httpconn::ParsedRequest& request,
                              httpconn::Response& response) override {
    co_await fn_(request, response);
  }

 private:
  TestHandlerFn fn_;
};

namespace {

asio::awaitable<void> AcceptLoop(asio::ip::tcp::acceptor& acceptor,
                                 httpconn::RequestHandler& handler) {
  for (;;) {
    std::error_code ec;
    asio::ip::tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // An accept error arrives in ec instead of as an exception, and the first one ends the loop
    // for good.
    if (ec) {
      co_return;
    }
    // Taken before the call below because argument order is unspecified: the socket could already
    // be moved from when its executor is read.
    auto executor = socket.get_executor();
    asio::co_spawn(executor, httpconn::ServeConnection(std::move(socket), handler), asio::detached);
  }
}

}  // namespace

InProcessServer::InProcessServer(TestHandlerFn fn, const std::string& host)
    : handler_(std::make_unique<Handler>(std::move(fn))),
      acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address(host), 0)) {
  // Port 0 was bound, so the kernel's choice is read back here, before the thread starts. The
  // acceptor already listens, so clients can connect as soon as the constructor returns.
  port_ = acceptor_.local_endpoint().port();
  // Spawned before the thread starts, so that run() finds work and does not return at once.
  asio::co_spawn(io_, AcceptLoop(acceptor_, *handler_), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

InProcessServer::~InProcessServer() {
  // stop() abandons waiting operations rather than finishing them; the join then keeps the thread
  // from using members during their destruction.
  io_.stop();
  thread_.join();
}

}  // namespace dirserve::testing
