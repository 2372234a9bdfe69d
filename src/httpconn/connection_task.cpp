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

// Reads the next head into `parser`, which counts the bytes taken from the connection for this
// head against the head limit (`read_ahead` of them were read before). False when the
// connection failed (it is then closed, with no reply).
runtime::Task<bool> ReadHead(ConnectionIo& io, RequestHeadParser& parser, std::size_t read_ahead) {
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
runtime::Task<bool> ServeOneRequest(ConnectionIo& io, RequestHandler& handler, bool& last_was_post,
                                    std::size_t read_for_head) {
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
  const bool others_read = runtime::WorkerTurn::Here().ReadsThisTurn() > 1;
  request.read_with_others = others_read || !io.Buffered().empty();
  // Other connections read in this turn are answered first, so that one open of a file serves
  // every request read before it (runtime/worker_turn.h); alone in its turn, a request goes on
  // at once and costs no further reactor poll.
  if (others_read) {
    co_await runtime::Yield();
    io.RestartSlice();
  }

  if (ApplyExpectRule(request) == ExpectOutcome::kExpectationFailed) {
    ResponseFields fields;
    Response refusal(request, io, fields);
    refusal.Header().Set("Connection", "close");
    refusal.SetStatus(417);
    co_await refusal.Complete(false);
    io.CloseAtOnceAfterReply();
    co_return false;
  }

  Reply reply;
  Response response(request, io, reply.header);
  Response::Completion done;
  bool faulted = false;
  try {
    handler.Serve(request, reply);
    co_await SendReply(reply, response, io);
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

runtime::Task<void> ConnectionLoop(ConnectionRecord* record, bool fresh);

void ConnectionRecord::Ready(runtime::Runnable& self, bool run) {
  auto& record = static_cast<ConnectionRecord&>(self);
  runtime::EventLoop& loop = runtime::EventLoop::Here();
  if (!run) {
    return;  // the loop goes away: it frees the record as a resident
  }
  loop.Release(record);
  // A failed wait is found by the next read, like the end of the stream.
  runtime::SpawnNow(loop, ConnectionLoop(&record, false));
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

// `fresh`: the connection was just accepted and nothing is known to have arrived yet.
runtime::Task<void> ConnectionLoop(ConnectionRecord* record, bool fresh) {
  std::unique_ptr<ConnectionRecord> owned(record);
  EndCount end_count;
  RequestHandler& handler = *record->handler;
  bool& last_was_post = record->last_was_post;
  {
    ConnectionIo io(record->socket);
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
          if (!io.Buffered().empty() && io.SliceSpent()) {
            co_await io.GiveSliceAway();
          }
        } while (!io.Buffered().empty());
        // The connections that woke with this one go first: a busy peer has often sent its next
        // request by then, and it is read without arming a readiness wait. The connection waits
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
  runtime::Spawn(loop, ConnectionLoop(new ConnectionRecord(fd, handler, non_blocking), true));
}

}  // namespace dirserve::httpconn
