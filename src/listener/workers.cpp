// Worker threads and the hand-off of accepted sockets.
#include "listener/workers.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace dirserve::listener {

void SetAcceptedSocketOptions(int fd) {
  const int on = 1;
  const int keepalive_seconds = 180;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_seconds, sizeof keepalive_seconds);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_seconds, sizeof keepalive_seconds);
}

// The hardware threads this process may run on: a server pinned to a few
// cores (taskset, cpusets) gets as many workers as it has cores.
std::size_t UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) {
      return static_cast<std::size_t>(n);
    }
  }
  return std::thread::hardware_concurrency();
}

Workers::Workers(const ConnectionCallback& on_connection, std::size_t count)
    : on_connection_(on_connection) {
  if (count == 0) {
    count = UsableCpuCount();
  }
  if (count == 0) {
    count = 1;
  }
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto worker = std::make_unique<Worker>();
    // Makes the context create its reactor (and its descriptors) and its
    // socket service now rather than on its first connection, where running
    // out of descriptors would throw on the worker thread.
    asio::steady_timer reactor_now(worker->context);
    asio::ip::tcp::socket socket_service_now(worker->context);
    worker->thread = std::thread([context = &worker->context] { context->run(); });
    workers_.push_back(std::move(worker));
  }
}

Workers::~Workers() {
  for (auto& worker : workers_) {
    worker->guard.reset();
    worker->context.stop();
  }
  for (auto& worker : workers_) {
    worker->thread.join();
  }
}

void Workers::HandOff(int fd, const asio::ip::tcp& protocol) {
  Worker& worker = *workers_[next_];
  next_ = next_ + 1 == workers_.size() ? 0 : next_ + 1;
  // The options are set on the worker so that the accepting thread does no
  // more per connection than accept itself and this post.
  asio::post(worker.context, [this, fd, protocol, context = &worker.context] {
    SetAcceptedSocketOptions(fd);
    asio::ip::tcp::socket socket(*context);
    std::error_code ec;
    socket.assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    on_connection_(std::move(socket));
  });
}

}  // namespace dirserve::listener
