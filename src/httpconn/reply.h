// Reply: what a handler answers a request with. The handler does its work
// (file-system calls included) and fills in the status, the fields and a body
// that the connection then pulls as the socket takes it: none, bytes, a piece
// of a file, or a source that gives the next piece each time it is asked. A
// handler whose work is long leaves a pending step instead, which the
// connection runs a time slice at a time until the reply is known.
//
// The connection frames the pieces exactly as it frames a run of writes of
// them: each bytes piece as one write, each run as consecutive writes of at
// most one response buffer each, each file piece as a copy of that many bytes
// of the file from its current position. It stops pulling at the first piece
// it refuses (beyond a declared length, a status without a body), when the
// connection fails, or when a file gives fewer bytes than its piece named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "httpconn/response_fields.h"
#include "runtime/frame_block_cache.h"
#include "runtime/time_slice.h"

namespace dirserve::httpconn {

struct BodyPiece {
  enum class Kind : std::uint8_t { kEnd, kBytes, kRun, kFile };
  Kind kind = Kind::kEnd;
  // kBytes, kRun: valid until the next piece is asked for; the piece that completes a declared
  // body (Content-Length) until the reply is complete, as it may leave from where it is.
  std::string_view bytes;
  int fd = -1;             // kFile: read from its current position
  std::int64_t count = 0;  // kFile

  static BodyPiece Bytes(std::string_view b) { return {Kind::kBytes, b, -1, 0}; }
  static BodyPiece Run(std::string_view b) { return {Kind::kRun, b, -1, 0}; }
  static BodyPiece File(int fd, std::int64_t count) { return {Kind::kFile, {}, fd, count}; }
  static BodyPiece End() { return {}; }
};

// Made and freed on the connection's thread, from its block store.
class ThreadBlock {
 public:
  static void* operator new(std::size_t size) {
    return runtime::AllocateFrameBlock(size, alignof(std::max_align_t));
  }
  static void operator delete(void* block, std::size_t size) noexcept {
    runtime::FreeFrameBlock(block, size);
  }
};

// A body given piece by piece: multipart parts, a listing rendered in segments. It owns what its
// pieces refer to (a descriptor, a kept listing).
class BodySource : public ThreadBlock {
 public:
  virtual ~BodySource() = default;
  // The next piece; kEnd once the body is complete or cut short.
  virtual BodyPiece Next() = 0;
};

struct Reply;

// Work a handler could not finish at once (a very large directory, a very long Range value).
class PendingReply : public ThreadBlock {
 public:
  virtual ~PendingReply() = default;
  // Goes on with the work while `slice` lasts; true once `reply` is complete (it may then have
  // a pending step of its own), false when the slice was spent first.
  virtual bool Step(Reply& reply, const runtime::TimeSlice& slice) = 0;
};

struct Reply {
  // 0 until the handler sets it; a body or an end without one makes it 200.
  int status = 0;
  ResponseFields header;
  // The body: `source` when there is one, else `piece` (kEnd: no body).
  std::unique_ptr<BodySource> source;
  BodyPiece piece;
  // Storage for the bytes of `piece` when the handler built them.
  std::string text;
  // Before the reply, the request body is read and dropped, up to this many bytes (sending 100
  // Continue first where the client waits for it); a longer one closes the connection after
  // the reply. Negative: the body is left to the unread-body rule.
  std::int64_t read_body_first = -1;
  std::unique_ptr<PendingReply> pending;

  // The bytes piece made of `bytes`, kept in `text`.
  void SetText(std::string_view bytes) {
    text.assign(bytes);
    piece = BodyPiece::Bytes(text);
  }
  // Back to an empty reply, keeping the storage.
  void Clear() {
    status = 0;
    header.Clear();
    source.reset();
    piece = BodyPiece::End();
    text.clear();
    read_body_first = -1;
    pending.reset();
  }
};

}  // namespace dirserve::httpconn
