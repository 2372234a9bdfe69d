// The reply's steps through the response writer: pending work, the request
// body read first, the status, then the pieces in order until one is refused,
// the connection fails or a file comes short. What does not wait is done at
// once, without a coroutine; a coroutine takes over from the first step that
// waits.
#include "httpconn/reply_sender.h"

#include <array>
#include <memory>
#include <utility>

namespace dirserve::httpconn {
namespace {

// Reads and drops the request body, up to `limit` bytes; a longer one fails the read, and the
// response then closes the connection.
runtime::Task<void> ReadBodyFirst(Response& response, std::int64_t limit) {
  const ParsedRequest& request = response.Request();
  if (request.body_framing == BodyFraming::kNone || request.body_length == 0) {
    co_return;
  }
  std::array<char, 1024> discard;
  std::int64_t total = 0;
  while (total <= limit) {
    const BodyReadResult read = co_await response.ReadBody(discard, limit);
    total += static_cast<std::int64_t>(read.bytes);
    if (read.end || !read.error.empty() || read.bytes == 0) {
      break;
    }
  }
}

runtime::Task<bool> AllOf(runtime::Task<std::int64_t> copying, std::int64_t count) {
  co_return co_await std::move(copying) == count;
}

// Writes one piece; false when the connection stops pulling after it. Ready at once when the
// write did not have to wait.
runtime::Task<bool> WritePiece(Response& response, const BodyPiece& piece) {
  switch (piece.kind) {
    case BodyPiece::Kind::kBytes:
      return response.Write(piece.bytes);
    case BodyPiece::Kind::kRun:
      return response.WriteRun(piece.bytes);
    case BodyPiece::Kind::kFile: {
      runtime::Task<std::int64_t> copying = response.WriteFile(piece.fd, piece.count);
      if (copying.IsReady()) {
        return runtime::Task<bool>::Ready(copying.await_resume() == piece.count);
      }
      return AllOf(std::move(copying), piece.count);
    }
    case BodyPiece::Kind::kEnd:
      break;
  }
  return runtime::Task<bool>::Ready(false);
}

// The rest of the body once a piece's write waited: `writing`, then the source's next pieces.
runtime::Task<void> WriteRest(Reply& reply, Response& response, ConnectionIo& io,
                              runtime::Task<bool> writing) {
  if (!co_await std::move(writing) || response.Broken() || !reply.source) {
    co_return;
  }
  for (;;) {
    if (io.SliceSpent()) {
      co_await io.GiveSliceAway();
    }
    const BodyPiece piece = reply.source->Next();
    if (piece.kind == BodyPiece::Kind::kEnd || !co_await WritePiece(response, piece) ||
        response.Broken()) {
      co_return;
    }
  }
}

runtime::Task<void> WriteAfterGivingWay(Reply& reply, Response& response, ConnectionIo& io,
                                        BodyPiece piece) {
  co_await io.GiveSliceAway();
  co_await WriteRest(reply, response, io, WritePiece(response, piece));
}

// SendReply with a pending step or a request body to read first.
runtime::Task<void> SendReplyAfterWork(Reply& reply, Response& response, ConnectionIo& io) {
  while (reply.pending) {
    std::unique_ptr<PendingReply> step = std::move(reply.pending);
    if (!step->Step(reply, io.Slice())) {
      reply.pending = std::move(step);
      co_await io.GiveSliceAway();
    }
  }
  if (reply.read_body_first >= 0) {
    co_await ReadBodyFirst(response, std::exchange(reply.read_body_first, -1));
  }
  co_await SendReply(reply, response, io);
}

}  // namespace

runtime::Task<void> SendReply(Reply& reply, Response& response, ConnectionIo& io) {
  if (reply.pending || reply.read_body_first >= 0) {
    return SendReplyAfterWork(reply, response, io);
  }
  if (reply.status != 0) {
    response.SetStatus(reply.status);
  }
  if (!reply.source) {
    if (reply.piece.kind == BodyPiece::Kind::kEnd) {
      return runtime::Task<void>::Ready();
    }
    runtime::Task<bool> writing = WritePiece(response, reply.piece);
    if (writing.IsReady()) {
      return runtime::Task<void>::Ready();
    }
    return WriteRest(reply, response, io, std::move(writing));
  }
  for (bool first = true;; first = false) {
    const BodyPiece piece = reply.source->Next();
    if (piece.kind == BodyPiece::Kind::kEnd) {
      return runtime::Task<void>::Ready();
    }
    // A body of several pieces lets the others run between them once the slice is spent.
    if (!first && io.SliceSpent()) {
      return WriteAfterGivingWay(reply, response, io, piece);
    }
    runtime::Task<bool> writing = WritePiece(response, piece);
    if (!writing.IsReady()) {
      return WriteRest(reply, response, io, std::move(writing));
    }
    if (!writing.await_resume() || response.Broken()) {
      return runtime::Task<void>::Ready();
    }
  }
}

}  // namespace dirserve::httpconn
