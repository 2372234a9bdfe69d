// ScriptedBody: a test reply body given as a fixed list of pieces, in the
// order a handler's run of writes made them: bytes (each piece one write),
// runs and pieces of a file. A hook asked before each piece paces the body,
// ends it early or throws in the middle of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "httpconn/reply.h"

namespace dirserve::testing {

class ScriptedBody : public httpconn::BodySource {
 public:
  // Asked with the number of pieces given so far before each piece, and once more when all of
  // them were given; false ends the body there.
  using BeforePiece = std::function<bool(std::size_t given)>;

  ScriptedBody() = default;
  ScriptedBody(const ScriptedBody&) = delete;
  ScriptedBody& operator=(const ScriptedBody&) = delete;
  ~ScriptedBody() override;  // closes the files it was given

  // A new empty body, made the source of `reply`.
  static ScriptedBody& Attach(httpconn::Reply& reply);

  ScriptedBody& Bytes(std::string bytes);
  ScriptedBody& Run(std::string bytes);
  // `count` bytes of `fd` from its current position; the body takes the descriptor.
  ScriptedBody& File(int fd, std::int64_t count);
  ScriptedBody& Before(BeforePiece hook);

  httpconn::BodyPiece Next() override;

 private:
  struct Piece {
    httpconn::BodyPiece::Kind kind;
    std::string bytes;
    int fd = -1;
    std::int64_t count = 0;
  };
  std::vector<Piece> pieces_;
  std::size_t next_ = 0;
  bool ended_ = false;
  BeforePiece before_;
};

}  // namespace dirserve::testing
