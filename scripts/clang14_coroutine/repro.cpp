// Why the tsan preset is built with g++: clang 14 at -O2 miscompiles this
// coroutine, the shape of the connection loop without any of its code (a
// detached coroutine per connection, a block holding per-connection state,
// awaitable<bool> calls in a do/while inside a try, then
// `co_await asio::post(executor, use_awaitable)`, and when the loop ends a
// timer wait whose handler spawns the loop again). The post's move of the
// executor reads through a bad address: a crash (SEGV) with or without
// sanitizers, on one thread as on two (in the server, clang's ASan names a
// stack slot of the resumed loop that holds no such object), while clang at
// -O0/-O1 and g++ 12 at any level with TSan, ASan and UBSan run it to the end.
// Build and run: scripts/clang14_coroutine/run.sh
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

thread_local unsigned long served_here = 0;
std::atomic<long> loops{0};

struct Conn {
  explicit Conn(asio::io_context& c, int budget) : timer(c), budget(budget) {}
  asio::any_io_executor Executor() { return timer.get_executor(); }
  asio::steady_timer timer;
  int budget;
};

struct State {
  explicit State(Conn& c) : conn(&c) {}
  std::optional<std::size_t> ReadAhead() {
    return conn->budget % 4 ? std::optional<std::size_t>(1) : std::nullopt;
  }
  bool Buffered() const { return conn->budget % 3 == 0; }
  Conn* conn;
  std::string buffer = std::string(64, 'b');
};

asio::awaitable<bool> One(State& state, bool& flag, std::size_t ahead) {
  ++served_here;
  std::string local(200 + ahead, 'x');
  flag = !flag;
  if (state.conn->budget % 2) {
    state.conn->timer.expires_after(std::chrono::microseconds(1));
    co_await state.conn->timer.async_wait(asio::use_awaitable);
  }
  co_return --state.conn->budget > 0 && !local.empty();
}

asio::awaitable<void> Loop(std::unique_ptr<Conn> conn, bool flag, bool fresh);

void WaitIdle(std::unique_ptr<Conn> conn, bool flag) {
  Conn& c = *conn;
  c.timer.expires_after(std::chrono::microseconds(1));
  c.timer.async_wait([conn = std::move(conn), flag](std::error_code) mutable {
    auto executor = conn->Executor();
    asio::co_spawn(executor, Loop(std::move(conn), flag, false), asio::detached);
  });
}

asio::awaitable<void> Loop(std::unique_ptr<Conn> conn, bool flag, bool fresh) {
  ++loops;
  {
    State state(*conn);
    std::size_t ahead = 0;
    bool serve = true;
    if (fresh) {
      const std::optional<std::size_t> first = state.ReadAhead();
      serve = first.has_value();
      ahead = first.value_or(0);
    }
    try {
      while (serve) {
        do {
          if (!co_await One(state, flag, ahead)) co_return;
          ahead = 0;
        } while (state.Buffered());
        const unsigned long before = served_here;
        co_await asio::post(conn->Executor(), asio::use_awaitable);
        if (served_here == before) break;
        std::optional<std::size_t> next = state.ReadAhead();
        if (!next) break;
        ahead = *next;
      }
    } catch (...) {
      co_return;
    }
  }
  WaitIdle(std::move(conn), flag);
}

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 2, tasks = 100;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (int t = 0; t < threads; ++t) contexts.push_back(std::make_unique<asio::io_context>(1));
  for (int t = 0; t < threads; ++t)
    for (int k = 0; k < tasks; ++k)
      asio::co_spawn(*contexts[t], Loop(std::make_unique<Conn>(*contexts[t], 50 + k), false, true),
                     asio::detached);
  std::vector<std::thread> runners;
  for (auto& c : contexts) runners.emplace_back([&c] { c->run(); });
  for (auto& r : runners) r.join();
  std::printf("loop entries %ld\n", loops.load());
}
