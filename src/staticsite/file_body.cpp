// File reply bodies: the single piece, and the multipart parts in order.
#include "staticsite/file_body.h"

#include <unistd.h>

namespace dirserve::staticsite {

// Hands out a body one piece per call, with flags remembering the place between calls. Held bytes
// are sliced from memory; otherwise a piece names the shared descriptor, so it must be sent before
// the next call moves the position.
httpconn::BodyPiece FileBody::Next() {
  if (given_) {
    return httpconn::BodyPiece::End();
  }
  given_ = true;
  if (const auto bytes = file_.Bytes()) {
    return httpconn::BodyPiece::Bytes(
        bytes->substr(static_cast<std::size_t>(first_), static_cast<std::size_t>(length_)));
  }
  return httpconn::BodyPiece::File(file_.Fd(), length_);
}

// Two ranges take six calls: head, bytes, head, bytes, closing, End.
httpconn::BodyPiece MultipartBody::Next() {
  if (closed_) {
    return httpconn::BodyPiece::End();
  }
  if (next_ == ranges_.size()) {
    closed_ = true;
    text_ = layout_.Closing();
    return httpconn::BodyPiece::Bytes(text_);
  }
  const ByteRange& range = ranges_[next_];
  if (!in_part_) {
    in_part_ = true;
    text_ = layout_.PartHead(next_, range);
    return httpconn::BodyPiece::Bytes(text_);
  }
  // `range` still refers to the current part after next_ moves on.
  in_part_ = false;
  ++next_;
  if (const auto bytes = file_.Bytes()) {
    return httpconn::BodyPiece::Bytes(bytes->substr(static_cast<std::size_t>(range.FirstPos),
                                                    static_cast<std::size_t>(range.ByteLength)));
  }
  if (::lseek(file_.Fd(), range.FirstPos, SEEK_SET) < 0) {
    // Later calls then give End too, with no closing delimiter.
    closed_ = true;
    return httpconn::BodyPiece::End();
  }
  return httpconn::BodyPiece::File(file_.Fd(), range.ByteLength);
}

}  // namespace dirserve::staticsite
