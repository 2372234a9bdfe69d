// The scripted body: its pieces one after another, the hook before each.
#include "support/scripted_body.h"

#include <unistd.h>

#include <memory>
#include <utility>

namespace dirserve::testing {

using httpconn::BodyPiece;

// Plays back a list of pieces as a reply body: the chained calls append to the list, and Next
// hands out one piece per call until the list or the hook ends it. Descriptors stay with the body
// until it is destroyed, whether or not their pieces were handed out.
ScriptedBody::~ScriptedBody() {
  for (const Piece& piece : pieces_) {
    if (piece.fd >= 0) {
      ::close(piece.fd);
    }
  }
}

ScriptedBody& ScriptedBody::Attach(httpconn::Reply& reply) {
  auto body = std::make_unique<ScriptedBody>();
  // Taken before the move empties the pointer; the object itself stays where it is.
  ScriptedBody& attached = *body;
  reply.source = std::move(body);
  return attached;
}

ScriptedBody& ScriptedBody::Bytes(std::string bytes) {
  pieces_.push_back({BodyPiece::Kind::kBytes, std::move(bytes)});
  return *this;
}

ScriptedBody& ScriptedBody::Run(std::string bytes) {
  pieces_.push_back({BodyPiece::Kind::kRun, std::move(bytes)});
  return *this;
}

ScriptedBody& ScriptedBody::File(int fd, std::int64_t count) {
  pieces_.push_back({BodyPiece::Kind::kFile, {}, fd, count});
  return *this;
}

ScriptedBody& ScriptedBody::Before(BeforePiece hook) {
  before_ = std::move(hook);
  return *this;
}

BodyPiece ScriptedBody::Next() {
  if (ended_) {
    return BodyPiece::End();
  }
  // Asked before the size check, so a body of two pieces asks with 0, 1 and 2. If the hook throws,
  // the position has not moved.
  if (before_ && !before_(next_)) {
    ended_ = true;
    return BodyPiece::End();
  }
  if (next_ == pieces_.size()) {
    ended_ = true;
    return BodyPiece::End();
  }
  const Piece& piece = pieces_[next_++];
  switch (piece.kind) {
    case BodyPiece::Kind::kBytes:
      return BodyPiece::Bytes(piece.bytes);
    case BodyPiece::Kind::kRun:
      return BodyPiece::Run(piece.bytes);
    case BodyPiece::Kind::kFile:
      return BodyPiece::File(piece.fd, piece.count);
    case BodyPiece::Kind::kEnd:
      break;
  }
  ended_ = true;
  return BodyPiece::End();
}

}  // namespace dirserve::testing
