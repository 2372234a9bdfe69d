// The connection: one socket's requests, one after another, as a state machine
// the loop drives. Reads a head within the head limit, answers unreadable ones
// with their fixed reply, applies the Expect rule, asks the handler for its
// reply, sends it and completes the response, then either waits for the next
// request or closes in the manner the response asks for. Every step is tried
// at once; one that has to wait goes on in a coroutine of its own.
#include "httpconn/connection.h"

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

// A head that is not a request: its fixed reply, or none, and the close (never a next request).
runtime::Task<bool> AnswerUnreadable(ConnectionIo& io, RequestHeadParser& parser) {
  if (parser.Status() != HeadStatus::kRejected) {
    io.Close();
    co_return false;
  }
  // Written straight to the connection; a failed write changes nothing.
  co_await io.Write(parser.RejectionReply());
  co_await io.Flush();
  if (parser.RejectedAsTooLarge()) {
    co_await io.HalfCloseAndClose();
  } else {
    io.CloseAtOnceAfterReply();
  }
  co_return false;
}

runtime::Task<bool> RefuseExpectation(ParsedRequest& request, ConnectionIo& io) {
  ResponseFields fields;
  fields.Set("Connection", "close");
  Response refusal(request, io, fields);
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

// Coroutines that drive their connection on after a step may nest this deep on one stack.
constexpr int kNestedDrives = 8;

// What a connection holds while it has work: its buffers and the request being served. From the
// thread's block store, for one active period.
struct ActiveConnection : ThreadBlock {
  explicit ActiveConnection(ConnectionSocket& socket) : io(socket) {}
  ConnectionIo io;
  RequestState state;
  // Bytes read ahead between requests were taken for the next head and count for its limit;
  // pipelined bytes that came with the previous request do not.
  std::size_t read_ahead = 0;
  bool step_ok = false;  // what the last step that waited gave
};

// One connection for its whole life, as a state machine the loop drives: each phase runs what
// it can at once and either goes on to the next, queues the connection behind the worker's other
// ready work (a yield), waits for readiness, or hands the step that has to wait to a coroutine,
// which drives the connection on once that step is done. Between requests the record is all
// there is of the connection: its socket (with its registration), its handler and what the
// next head needs to know of the last (well under the size of a page of memory per idle
// connection); the buffers come back when bytes (or the end of the stream) arrive.
class Connection : runtime::Runnable, runtime::Resident, public ThreadBlock {
 public:
  Connection(int fd, RequestHandler& handler, bool non_blocking)
      : Runnable(&Ready), Resident(&Abandoned), socket_(fd, non_blocking), handler_(&handler) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { delete active_; }

  // Owned by `loop` from now on; starts in the loop's next run of ready work.
  void Start(runtime::EventLoop& loop) {
    loop.Adopt(*this);
    loop.Post(*this);
  }

 private:
  enum class Phase : std::uint8_t {
    kWake,         // read what is there; wait when nothing is
    kHead,         // read the next head
    kHeadRead,     // step_ok: the head was read
    kServe,        // serve the request read
    kAfterYield,   // the others have run: a new slice, then `after_`
    kSecondYield,  // the second yield of giving the slice away, then `after_`
    kServed,       // step_ok: the connection waits for the next request
  };

  static void Ready(runtime::Runnable& self, bool run) {
    if (run) {
      static_cast<Connection&>(self).Drive();
    }  // unrun: the loop goes away and frees the connection as a resident
  }
  static void Abandoned(runtime::Resident& self) {
    runtime::CountConnectionEnded();
    delete &static_cast<Connection&>(self);
  }

  void Drive();
  // The phases; false when the connection stopped for now (it waits, yielded or ended).
  bool Wake();
  bool Head();
  bool HeadRead();
  bool Serve();
  bool Served();

  // Lets the worker's other ready work run (and the loop look at epoll once), then `after`.
  void YieldThen(Phase after) {
    after_ = after;
    phase_ = Phase::kAfterYield;
    runtime::EventLoop::Here().Post(*this);
  }
  // Gives the slice away: two yields (the second goes behind what the loop's look found).
  void GiveWayThen(Phase after) {
    after_ = after;
    phase_ = Phase::kSecondYield;
    runtime::EventLoop::Here().Post(*this);
  }
  // `step` has to wait: a coroutine awaits it and drives the connection on from `after`.
  void AwaitThen(runtime::Task<bool> step, Phase after);
  static runtime::Detached Await(Connection* self, runtime::Task<bool> step, Phase after);
  // Nothing to read: the buffers go, and the connection waits for readiness. Right after a read
  // found the socket empty, in this same run, or before the socket was ever registered
  // (registering reports bytes already there).
  void WaitIdle();
  void End();

  ConnectionSocket socket_;
  RequestHandler* handler_;
  ActiveConnection* active_ = nullptr;
  Phase phase_ = Phase::kWake;
  Phase after_ = Phase::kWake;
  bool last_was_post_ = false;
};

void Connection::Drive() {
  try {
    for (;;) {
      bool going_on = false;
      switch (phase_) {
        case Phase::kWake:
          going_on = Wake();
          break;
        case Phase::kHead:
          going_on = Head();
          break;
        case Phase::kHeadRead:
          going_on = HeadRead();
          break;
        case Phase::kServe:
          going_on = Serve();
          break;
        case Phase::kServed:
          going_on = Served();
          break;
        case Phase::kAfterYield:
          active_->io.RestartSlice();
          phase_ = after_;
          going_on = true;
          break;
        case Phase::kSecondYield:
          YieldThen(after_);
          break;
      }
      if (!going_on) {
        return;
      }
    }
  } catch (...) {
    if (active_ != nullptr) {
      active_->io.Close();
    }
    End();
  }
}

bool Connection::Wake() {
  if (active_ == nullptr) {
    active_ = new ActiveConnection(socket_);
  }
  // A new connection has usually sent its request by the time it is taken, and one woken by
  // readiness has its bytes there: one read that does not wait takes them. The connection waits
  // only once a read has found nothing: a read that took less than it asked for may have left
  // the end of the stream behind, reported by the same edge as the bytes before it.
  const std::optional<std::size_t> ahead = active_->io.ReadAhead();
  if (!ahead) {
    WaitIdle();
    return false;
  }
  active_->read_ahead = *ahead;
  phase_ = Phase::kHead;
  return true;
}

bool Connection::Head() {
  RequestHeadParser& parser = active_->state.parser;
  parser.Reset(last_was_post_);
  runtime::Task<bool> head = ReadHead(active_->io, parser, std::exchange(active_->read_ahead, 0));
  if (!head.IsReady()) {
    AwaitThen(std::move(head), Phase::kHeadRead);
    return false;
  }
  active_->step_ok = head.await_resume();
  phase_ = Phase::kHeadRead;
  return true;
}

bool Connection::HeadRead() {
  if (!active_->step_ok) {
    End();
    return false;
  }
  ConnectionIo& io = active_->io;
  RequestHeadParser& parser = active_->state.parser;
  if (parser.Status() != HeadStatus::kComplete) {
    AwaitThen(AnswerUnreadable(io, parser), Phase::kServed);
    return false;
  }
  ParsedRequest& request = parser.Request();
  last_was_post_ = request.method_kind == Method::kPost;
  request.head_read_stamp = io.LastReadStamp();
  // Other connections read in this turn, or about to be read in this run of the loop, are
  // read before this request is answered, so that one open of a file serves every request read
  // before it (runtime/worker_turn.h); alone in its run, a request goes on at once and costs no
  // further look at epoll.
  const bool others_read =
      runtime::WorkerTurn::Here().ReadsThisTurn() > 1 || runtime::EventLoop::Here().MoreInThisRun();
  request.read_with_others = others_read || !io.Buffered().empty();
  if (others_read) {
    YieldThen(Phase::kServe);
    return false;
  }
  phase_ = Phase::kServe;
  return true;
}

bool Connection::Serve() {
  runtime::Task<bool> serving = ServeRequest(active_->state, active_->io, *handler_);
  if (!serving.IsReady()) {
    AwaitThen(std::move(serving), Phase::kServed);
    return false;
  }
  active_->step_ok = serving.await_resume();
  phase_ = Phase::kServed;
  return true;
}

bool Connection::Served() {
  RequestState& state = active_->state;
  // What the reply held (a kept file, a listing) goes with it.
  state.response.reset();
  state.reply.Clear();
  if (!active_->step_ok) {
    End();
    return false;
  }
  ConnectionIo& io = active_->io;
  const bool spent = io.SliceSpent();
  if (!io.Buffered().empty()) {
    // Pipelined bytes are served at once, unless this connection has had its slice.
    if (spent) {
      GiveWayThen(Phase::kHead);
      return false;
    }
    phase_ = Phase::kHead;
    return true;
  }
  // The connections that woke with this one go first: a busy peer has often sent its next
  // request by then, and it is read without waiting for readiness.
  if (spent) {
    GiveWayThen(Phase::kWake);
  } else {
    YieldThen(Phase::kWake);
  }
  return false;
}

void Connection::AwaitThen(runtime::Task<bool> step, Phase after) {
  runtime::SpawnNow(runtime::EventLoop::Here(), Await(this, std::move(step), after));
}

runtime::Detached Connection::Await(Connection* self, runtime::Task<bool> step, Phase after) {
  bool ok = false;
  bool failed = false;
  try {
    ok = co_await std::move(step);
  } catch (...) {
    failed = true;
  }
  if (failed) {
    self->active_->io.Close();
    self->End();
    co_return;
  }
  self->active_->step_ok = ok;
  self->phase_ = after;
  // Driven on from here, unless steps that finished without waiting have nested too deeply:
  // then from the loop's queue.
  thread_local int depth = 0;
  if (depth >= kNestedDrives) {
    runtime::EventLoop::Here().Post(*self);
    co_return;
  }
  ++depth;
  self->Drive();
  --depth;
}

void Connection::WaitIdle() {
  delete std::exchange(active_, nullptr);
  runtime::Watch* watch = socket_.Waitable();
  if (watch == nullptr) {
    End();  // closed: epoll refused it
    return;
  }
  phase_ = Phase::kWake;
  watch->WaitReadable(*this);
}

void Connection::End() {
  runtime::EventLoop::Here().Release(*this);
  runtime::CountConnectionEnded();
  delete this;
}

}  // namespace

void ServeConnection(runtime::EventLoop& loop, int fd, RequestHandler& handler, bool non_blocking) {
  (new Connection(fd, handler, non_blocking))->Start(loop);
}

}  // namespace dirserve::httpconn
