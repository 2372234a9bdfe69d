// The workers: one io_context per hardware thread, each run by a thread of its
// own. Accepted sockets are handed to them in turn; a connection then lives
// its whole life on that one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "listener/listen_and_serve.h"

namespace dirserve::listener {

class Workers {
 public:
  // `count` 0 means one per hardware thread this process may use (at least one).
  Workers(const ConnectionCallback& on_connection, std::size_t count = 0);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();  // stops every worker and joins its thread

  // Takes ownership of the connected socket `fd` of `protocol` and hands it to
  // the next worker, where the socket options are set and `on_connection` runs.
  void HandOff(int fd, const asio::ip::tcp& protocol);

  std::size_t Count() const { return workers_.size(); }

 private:
  struct Worker {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::thread thread;
  };
  const ConnectionCallback& on_connection_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t next_ = 0;
};

// The hardware threads this process may run on.
std::size_t UsableCpuCount();

// No-delay on, keep-alive on with 180 s before the first probe and between
// probes. Failures are ignored: they never fail the connection.
void SetAcceptedSocketOptions(int fd);

}  // namespace dirserve::listener
