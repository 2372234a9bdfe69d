// The connection task: the request loop of one connection. Reads a head within
// the head limit, answers unreadable ones with their fixed reply, applies the
// Expect rule, runs the handler, completes the response and either waits for
// the next request or closes in the manner the response asks for.
#include "httpconn/connection_task.h"

#include <exception>
#include <memory>
#include <optional>

#include "httpconn/connection_io.h"
#include "httpconn/fault_log.h"
#include "httpconn/reply_sender.h"
#include "httpconn/request_checks.h"
#include "httpconn/request_head_parser.h"
#include "httpconn/response.h"
#include "runtime/awaitables.h"
#include "runtime/connection_count.h"
#include "runtime/frame_block_cache.h"
#include "runtime/spawn.h"
#include "runtime/worker_turn.h"

namespace dirserve::httpconn {
namespace {

// The request being served, kept in the connection task's frame for its active period: the
// steps of a request that finish at once need no frame of their own, and a coroutine that takes
// over a step that waits finds everything where it was.
struct RequestState {
  RequestHeadParser parser;  // holds the request being served, in place
  Reply reply;
  std::optional<Response> response;
};

// ReadHead once the bytes buffered did not complete the head: reads until they do.
runtime::Task<bool> ReadRestOfHead(ConnectionIo& io, RequestHeadParser& parser) {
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

// Reads the next head into `parser`, which counts the bytes taken from the connection for this
// head against the head limit (`read_ahead` of them were read before). False when the
// connection failed (it is then closed, with no reply). Ready at once when the buffered bytes
// hold the whole head.
runtime::Task<bool> ReadHead(ConnectionIo& io, RequestHeadParser& parser, std::size_t read_ahead) {
  parser.CountRead(read_ahead);
  std::string_view have = io.Buffered();
  if (!have.empty()) {
    io.Consume(parser.Feed(have));
  }
  if (parser.Status() != HeadStatus::kNeedMore) {
    return runtime::Task<bool>::Ready(true);
  }
  return ReadRestOfHead(io, parser);
}

// A head that is not a request: its fixed reply, or none, and the close.
runtime::Task<void> AnswerUnreadable(ConnectionIo& io, RequestHeadParser& parser) {
  if (parser.Status() != HeadStatus::kRejected) {
    io.Close();
    co_return;
  }
  // Written straight to the connection; a failed write changes nothing.
  co_await io.Write(parser.RejectionReply());
  co_await io.Flush();
  if (parser.RejectedAsTooLarge()) {
    co_await io.HalfCloseAndClose();
  } else {
    io.CloseAtOnceAfterReply();
  }
}

runtime::Task<bool> RefuseExpectation(ParsedRequest& request, ConnectionIo& io) {
  ResponseFields fields;
  Response refusal(request, io, fields);
  refusal.Header().Set("Connection", "close");
  refusal.SetStatus(417);
  co_await refusal.Complete(false);
  io.CloseAtOnceAfterReply();
  co_return false;
}

runtime::Task<bool> CloseAfterFault(ConnectionIo& io) {
  co_await io.Flush();
  io.CloseAtOnceAfterReply();
  co_return false;
}

runtime::Task<bool> HalfCloseAfterReply(ConnectionIo& io) {
  co_await io.HalfCloseAndClose();
  co_return false;
}

// What follows a completed reply. True when the connection waits for the next request.
runtime::Task<bool> Conclude(RequestState& state, ConnectionIo& io, Response::Completion done) {
  if (state.parser.Request().preface) {
    io.CloseAtOnceAfterReply();
    return runtime::Task<bool>::Ready(false);
  }
  if (done.reuse) {
    io.ReleaseIdleReadBuffer();
    io.ReleaseIdleOutputBuffer();
    return runtime::Task<bool>::Ready(true);
  }
  if (done.half_close) {
    return HalfCloseAfterReply(io);
  }
  io.CloseAtOnceAfterReply();
  return runtime::Task<bool>::Ready(false);
}

// ServeRequest from the first step that waited: `sending` the reply, or `completing` it.
runtime::Task<bool> ServeRest(RequestState& state, ConnectionIo& io, runtime::Task<void> sending,
                              std::optional<runtime::Task<Response::Completion>> completing) {
  Response::Completion done;
  bool faulted = false;
  try {
    if (!completing) {
      co_await std::move(sending);
      completing.emplace(state.response->Complete());
    }
    done = co_await std::move(*completing);
  } catch (...) {
    LogFault(io.PeerAddress(), std::current_exception());
    faulted = true;
  }
  if (faulted) {
    co_return co_await CloseAfterFault(io);
  }
  co_return co_await Conclude(state, io, done);
}

// One request that was read: the Expect rule, the handler, its reply, the reuse decision. True
// when the connection waits for the next request. Ready at once when nothing had to wait.
runtime::Task<bool> ServeRequest(RequestState& state, ConnectionIo& io, RequestHandler& handler) {
  ParsedRequest& request = state.parser.Request();
  if (ApplyExpectRule(request) == ExpectOutcome::kExpectationFailed) {
    return RefuseExpectation(request, io);
  }
  state.response.emplace(request, io, state.reply.header);
  try {
    handler.Serve(request, state.reply);
    runtime::Task<void> sending = SendReply(state.reply, *state.response, io);
    if (!sending.IsReady()) {
      return ServeRest(state, io, std::move(sending), std::nullopt);
    }
    runtime::Task<Response::Completion> completing = state.response->Complete();
    if (!completing.IsReady()) {
      return ServeRest(state, io, runtime::Task<void>::Ready(), std::move(completing));
    }
    return Conclude(state, io, completing.await_resume());
  } catch (...) {
    // The fault ends this connection only; the trace is taken here, in the catching frame. The
    // peer is asked of the socket only now: nothing else needs it, so no request pays for it.
    LogFault(io.PeerAddress(), std::current_exception());
    return CloseAfterFault(io);
  }
}

// What a connection is for its whole life: its socket (with its registration), its handler and
// what the next head needs to know of the last. Between requests it is all there is of the
// connection: the task with its buffers and frames is gone, and comes back when bytes (or the
// end of the stream) arrive. Owned by the connection task while it runs, by the loop while it
// waits.
struct ConnectionRecord : runtime::Runnable, runtime::Resident {
  ConnectionRecord(int fd, RequestHandler& h, bool non_blocking)
      : Runnable(&Ready), Resident(&Abandoned), socket(fd, non_blocking), handler(&h) {}
  ConnectionRecord(const ConnectionRecord&) = delete;
  ConnectionRecord& operator=(const ConnectionRecord&) = delete;
  // From the thread's block store, like the frames it alternates with.
  static void* operator new(std::size_t size) {
    return runtime::AllocateFrameBlock(size, alignof(ConnectionRecord));
  }
  static void operator delete(void* block, std::size_t size) noexcept {
    runtime::FreeFrameBlock(block, size);
  }
  static void Ready(runtime::Runnable& self, bool run);
  static void Abandoned(runtime::Resident& self) {
    runtime::CountConnectionEnded();
    delete &static_cast<ConnectionRecord&>(self);
  }

  ConnectionSocket socket;
  RequestHandler* handler;
  bool last_was_post = false;
};

runtime::Detached ConnectionLoop(ConnectionRecord* record);

void ConnectionRecord::Ready(runtime::Runnable& self, bool run) {
  auto& record = static_cast<ConnectionRecord&>(self);
  runtime::EventLoop& loop = runtime::EventLoop::Here();
  if (!run) {
    return;  // the loop goes away: it frees the record as a resident
  }
  loop.Release(record);
  // A failed wait is found by the next read, like the end of the stream.
  runtime::SpawnNow(loop, ConnectionLoop(&record));
}

// Called right after a read found the socket empty, in this same run, or before the socket was
// ever registered (registering reports bytes already there). False when the connection could
// not wait (and is closed).
bool WaitIdle(ConnectionRecord& record) {
  runtime::Watch* watch = record.socket.Waitable();
  if (watch == nullptr) {
    return false;  // closed: epoll refused it
  }
  runtime::EventLoop::Here().Adopt(record);
  watch->WaitReadable(record);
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
      runtime::CountConnectionEnded();
    }
  }
  void Waiting(bool waiting) { waiting_ = waiting; }

 private:
  bool waiting_ = false;
};

runtime::Detached ConnectionLoop(ConnectionRecord* record) {
  std::unique_ptr<ConnectionRecord> owned(record);
  EndCount end_count;
  RequestHandler& handler = *record->handler;
  bool& last_was_post = record->last_was_post;
  {
    ConnectionIo io(record->socket);
    // Bytes read ahead between requests were taken for the next head and count for its limit;
    // pipelined bytes that came with the previous request do not.
    // A new connection has usually sent its request by the time it is taken, and one woken by
    // readiness has its bytes there: one read that does not wait takes them. One that has
    // nothing yet waits (again) like an idle one, holding no buffer and no coroutine; its first
    // bytes count for the first head like any others.
    const std::optional<std::size_t> first = io.ReadAhead();
    bool serve = first.has_value();
    std::size_t read_ahead = first.value_or(0);
    RequestState state;
    try {
      while (serve) {
        do {
          state.parser.Reset(last_was_post);
          if (!co_await ReadHead(io, state.parser, read_ahead)) {
            co_return;
          }
          read_ahead = 0;
          if (state.parser.Status() != HeadStatus::kComplete) {
            co_await AnswerUnreadable(io, state.parser);
            co_return;
          }
          ParsedRequest& request = state.parser.Request();
          last_was_post = request.method == "POST";
          request.head_read_stamp = io.LastReadStamp();
          const bool others_read = runtime::WorkerTurn::Here().ReadsThisTurn() > 1;
          request.read_with_others = others_read || !io.Buffered().empty();
          // Other connections read in this turn are answered first, so that one open of a file
          // serves every request read before it (runtime/worker_turn.h); alone in its turn, a
          // request goes on at once and costs no further look at epoll.
          if (others_read) {
            co_await runtime::Yield();
            io.RestartSlice();
          }
          const bool next = co_await ServeRequest(state, io, handler);
          // What the reply held (a kept file, a listing) goes with it.
          state.response.reset();
          state.reply.Clear();
          if (!next) {
            co_return;
          }
          // Pipelined bytes are served at once, unless this connection has had its slice.
          if (!io.Buffered().empty() && io.SliceSpent()) {
            co_await io.GiveSliceAway();
          }
        } while (!io.Buffered().empty());
        // The connections that woke with this one go first: a busy peer has often sent its next
        // request by then, and it is read without waiting for readiness. The connection waits
        // only once a read has found nothing: a read that took less than it asked for may have
        // left the end of the stream behind, reported by the same edge as the bytes before it.
        if (io.SliceSpent()) {
          co_await io.GiveSliceAway();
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
  if (WaitIdle(*record)) {
    owned.release();  // the loop's now
    end_count.Waiting(true);
  }
}

}  // namespace

void ServeConnection(runtime::EventLoop& loop, int fd, RequestHandler& handler, bool non_blocking) {
  runtime::Spawn(loop, ConnectionLoop(new ConnectionRecord(fd, handler, non_blocking)));
}

}  // namespace dirserve::httpconn
