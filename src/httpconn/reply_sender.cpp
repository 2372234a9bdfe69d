// The reply's steps through the response writer: pending work, the request
// body read first, the status, then the pieces in order until one is refused,
// the connection fails or a file comes short.
#include "httpconn/reply_sender.h"

#include <array>
#include <memory>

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

// Writes one piece; false when the connection stops pulling after it.
runtime::Task<bool> WritePiece(Response& response, const BodyPiece& piece) {
  switch (piece.kind) {
    case BodyPiece::Kind::kBytes:
      co_return co_await response.Write(piece.bytes);
    case BodyPiece::Kind::kRun:
      co_return co_await response.WriteRun(piece.bytes);
    case BodyPiece::Kind::kFile:
      co_return co_await response.WriteFile(piece.fd, piece.count) == piece.count;
    case BodyPiece::Kind::kEnd:
      break;
  }
  co_return false;
}

}  // namespace

runtime::Task<void> SendReply(Reply& reply, Response& response, ConnectionIo& io) {
  while (reply.pending) {
    std::unique_ptr<PendingReply> step = std::move(reply.pending);
    if (!step->Step(reply, io.Slice())) {
      reply.pending = std::move(step);
      co_await io.GiveSliceAway();
    }
  }
  if (reply.read_body_first >= 0) {
    co_await ReadBodyFirst(response, reply.read_body_first);
  }
  if (reply.status != 0) {
    response.SetStatus(reply.status);
  }
  if (!reply.source) {
    if (reply.piece.kind != BodyPiece::Kind::kEnd) {
      co_await WritePiece(response, reply.piece);
    }
    co_return;
  }
  for (;;) {
    const BodyPiece piece = reply.source->Next();
    if (piece.kind == BodyPiece::Kind::kEnd || !co_await WritePiece(response, piece) ||
        response.Broken()) {
      co_return;
    }
  }
}

}  // namespace dirserve::httpconn
