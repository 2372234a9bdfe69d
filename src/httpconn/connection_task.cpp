// The connection task: the request loop of one connection. Reads a head within
// the head limit, answers unreadable ones with their fixed reply, applies the
// Expect rule, runs the handler, completes the response and either waits for
// the next request or closes in the manner the response asks for.
#include "httpconn/connection_task.h"

#include <exception>
#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "httpconn/connection_io.h"
#include "httpconn/fault_log.h"
#include "httpconn/request_checks.h"
#include "httpconn/request_head_parser.h"
#include "httpconn/response.h"
#include "listener/connection_count.h"
#include "listener/frame_block_cache.h"
#include "listener/posted_resume.h"
#include "listener/readiness_wait.h"
#include "listener/worker_turn.h"

namespace dirserve::httpconn {
namespace {

// Reads the next head into `parser`, which counts the bytes taken from the connection for this
// head against the head limit (`read_ahead` of them were read before). False when the
// connection failed (it is then closed, with no reply).
asio::awaitable<bool> ReadHead(ConnectionIo& io, RequestHeadParser& parser,
                               std::size_t read_ahead) {
  parser.CountRead(read_ahead);
  for (;;) {
    std::string_view have = io.Buffered();
    if (!have.empty()) {
      io.Consume(parser.Feed(have));
    }
    if (parser.Status() != HeadStatus::kNeedMore) {
      co_return true;
    }
    if (parser.ReadAllowance() == 0) {
      parser.EndOfInput();
      co_return true;
    }
    if (io.Buffered().size() == kIoBufferSize) {
      io.Close();  // a parser that stops taking bytes mid-head: nothing sound to do
      co_return false;
    }
    std::size_t before = io.Buffered().size();
    ReadOutcome got = co_await io.ReadMore(parser.ReadAllowance());
    if (got == ReadOutcome::kError) {
      io.Close();
      co_return false;
    }
    if (got == ReadOutcome::kEnd) {
      parser.EndOfInput();
      co_return true;
    }
    parser.CountRead(io.Buffered().size() - before);
  }
}

// One request from its head to the reuse decision; `read_for_head` bytes of the buffer were
// read for this head. True when the connection waits for the next request.
asio::awaitable<bool> ServeOneRequest(ConnectionIo& io, RequestHandler& handler,
                                      bool& last_was_post, std::size_t read_for_head) {
  RequestHeadParser parser;
  parser.Reset(last_was_post);
  if (!co_await ReadHead(io, parser, read_for_head)) {
    co_return false;
  }
  switch (parser.Status()) {
    case HeadStatus::kComplete:
      break;
    case HeadStatus::kRejected: {
      // Written straight to the connection; a failed write changes nothing.
      std::string_view reply = parser.RejectionReply();
      co_await io.Write(reply);
      co_await io.Flush();
      if (parser.RejectedAsTooLarge()) {
        co_await io.HalfCloseAndClose();
      } else {
        io.CloseAtOnceAfterReply();
      }
      co_return false;
    }
    case HeadStatus::kSilentClose:
    case HeadStatus::kNeedMore:
      io.Close();
      co_return false;
  }

  ParsedRequest request = parser.TakeRequest();
  last_was_post = request.method == "POST";
  request.head_read_stamp = io.LastReadStamp();
  const bool others_read = listener::WorkerTurn::Here().ReadsThisTurn() > 1;
  request.read_with_others = others_read || !io.Buffered().empty();
  // Other connections read in this turn are answered first, so that one open of a file serves
  // every request read before it (listener/worker_turn.h); alone in its turn, a request goes on
  // at once and costs no further reactor poll.
  if (others_read) {
    co_await listener::PostedResume();
    io.RestartTurn();
  }

  if (ApplyExpectRule(request) == ExpectOutcome::kExpectationFailed) {
    Response refusal(request, io);
    refusal.Header().Set("Connection", "close");
    refusal.SetStatus(417);
    co_await refusal.Complete(false);
    io.CloseAtOnceAfterReply();
    co_return false;
  }

  Response response(request, io);
  Response::Completion done;
  bool faulted = false;
  try {
    co_await handler.Serve(request, response);
    done = co_await response.Complete();
  } catch (...) {
    // The fault ends this connection only; the trace is taken here, in the catching frame. The
    // peer is asked of the socket only now: nothing else needs it, so no request pays for it.
    LogFault(io.PeerAddress(), std::current_exception());
    faulted = true;
  }
  if (faulted) {
    co_await io.Flush();
    io.CloseAtOnceAfterReply();
    co_return false;
  }
  if (request.preface) {
    io.CloseAtOnceAfterReply();
    co_return false;
  }
  if (done.reuse) {
    io.ReleaseIdleReadBuffer();
    io.ReleaseIdleOutputBuffer();
    co_return true;
  }
  if (done.half_close) {
    co_await io.HalfCloseAndClose();
  } else {
    io.CloseAtOnceAfterReply();
  }
  co_return false;
}

// Between requests a connection is only its registered socket, its handler and two flags
// waiting for readability; the coroutine with its buffers and frames is gone and comes back
// when bytes (or the end of the stream) arrive. The wait is queued with the reactor without
// re-arming the socket (listener/readiness_wait.h).
struct IdleConnection : listener::ReadinessWait {
  IdleConnection(asio::ip::tcp::socket s, RequestHandler& h, bool post, bool non_blocking)
      : ReadinessWait(&Ready),
        socket(std::move(s)),
        handler(&h),
        last_was_post(post),
        non_blocking(non_blocking) {}
  static void Ready(ReadinessWait& wait, std::error_code error, bool run);
  // From the thread's cache of freed blocks, like the coroutine frames it alternates with.
  static void* operator new(std::size_t size) {
    return listener::AllocateFrameBlock(size, alignof(IdleConnection));
  }
  static void operator delete(void* block, std::size_t size) noexcept {
    listener::FreeFrameBlock(block, size);
  }
  asio::ip::tcp::socket socket;
  RequestHandler* handler;
  bool last_was_post;
  bool non_blocking;
};

asio::awaitable<void> ConnectionLoop(ConnectionSocket socket, RequestHandler& handler,
                                     bool last_was_post, bool fresh);

void IdleConnection::Ready(ReadinessWait& wait, std::error_code /*error*/, bool run) {
  std::unique_ptr<IdleConnection> idle(static_cast<IdleConnection*>(&wait));
  if (!run) {
    listener::CountConnectionEnded();
    return;  // the io_context is going away
  }
  // A failed or cancelled wait is found by the next read, like the end of the stream.
  auto executor = idle->socket.get_executor();
  asio::co_spawn(executor,
                 ConnectionLoop(ConnectionSocket(std::move(idle->socket), idle->non_blocking),
                                *idle->handler, idle->last_was_post, false),
                 asio::detached);
}

// Called right after a read found the socket empty, in this same handler, or before the socket
// was ever registered (registering reports bytes already there). False when the connection
// could not wait (and is closed).
bool WaitIdle(ConnectionSocket& socket, RequestHandler& handler, bool last_was_post) {
  if (socket.Waitable() == nullptr) {
    return false;  // closed: the reactor refused it
  }
  const bool non_blocking = socket.NonBlocking();
  auto idle = std::make_unique<IdleConnection>(socket.TakeRegistered(), handler, last_was_post,
                                               non_blocking);
  IdleConnection* waiting = idle.release();  // owned by the wait until Ready()
  waiting->Start(waiting->socket);
  return true;
}

// Counts the connection's end with its worker when the connection task ends other than by
// waiting for the next request.
class EndCount {
 public:
  EndCount() = default;
  EndCount(const EndCount&) = delete;
  EndCount& operator=(const EndCount&) = delete;
  ~EndCount() {
    if (!waiting_) {
      listener::CountConnectionEnded();
    }
  }
  void Waiting(bool waiting) { waiting_ = waiting; }

 private:
  bool waiting_ = false;
};

// `fresh`: the connection was just accepted and nothing is known to have arrived yet.
asio::awaitable<void> ConnectionLoop(ConnectionSocket socket, RequestHandler& handler,
                                     bool last_was_post, bool fresh) {
  EndCount end_count;
  {
    ConnectionIo io(socket);
    // Bytes read ahead between requests were taken for the next head and count for its limit;
    // pipelined bytes that came with the previous request do not.
    std::size_t read_ahead = 0;
    bool serve = true;
    if (fresh) {
      // A new connection has usually sent its request by the time it is taken. One that has
      // not waits like an idle one, holding no buffer and no coroutine; its first bytes count
      // for the first head like any others.
      const std::optional<std::size_t> first = io.ReadAhead();
      serve = first.has_value();
      read_ahead = first.value_or(0);
    }
    try {
      while (serve) {
        do {
          if (!co_await ServeOneRequest(io, handler, last_was_post, read_ahead)) {
            co_return;
          }
          read_ahead = 0;
          // Pipelined bytes are served at once, unless this connection has had its turn.
          if (!io.Buffered().empty() && io.TurnSpent()) {
            co_await io.GiveTurnAway();
          }
        } while (!io.Buffered().empty());
        // The connections that woke with this one go first: a busy peer has often sent its next
        // request by then, and it is read without arming a readiness wait. The connection waits
        // only once a read has found nothing: a read that took less than it asked for may have
        // left the end of the stream behind, reported by the same edge as the bytes before it.
        if (io.TurnSpent()) {
          co_await io.GiveTurnAway();
        } else {
          co_await io.LetReadyOnesRun();
        }
        std::optional<std::size_t> ahead = io.ReadAhead();
        if (!ahead) {
          break;
        }
        read_ahead = *ahead;
      }
    } catch (...) {
      io.Close();
      co_return;
    }
  }
  end_count.Waiting(WaitIdle(socket, handler, last_was_post));
}

}  // namespace

asio::awaitable<void> ServeConnection(ConnectionSocket socket, RequestHandler& handler) {
  return ConnectionLoop(std::move(socket), handler, false, true);
}

asio::awaitable<void> ServeConnection(asio::ip::tcp::socket socket, RequestHandler& handler) {
  return ConnectionLoop(ConnectionSocket(std::move(socket)), handler, false, true);
}

}  // namespace dirserve::httpconn
