// The bodies of file replies: one piece of a held file (its bytes or a copy
// from its descriptor), and the parts of a multipart/byteranges body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "httpconn/reply.h"
#include "staticsite/byte_range.h"
#include "staticsite/file_hold.h"
#include "staticsite/multipart.h"

namespace dirserve::staticsite {

// `length` bytes from `first` on: from the held bytes, else from the descriptor, positioned
// there already.
class FileBody : public httpconn::BodySource {
 public:
  FileBody(FileHold file, std::int64_t first, std::int64_t length)
      : file_(std::move(file)), first_(first), length_(length) {}
  httpconn::BodyPiece Next() override;

 private:
  FileHold file_;
  std::int64_t first_;
  std::int64_t length_;
  bool given_ = false;
};

// Each part's head and bytes, then the closing delimiter. A part whose bytes cannot be reached
// ends the body early; the connection, having sent fewer bytes than announced, closes.
class MultipartBody : public httpconn::BodySource {
 public:
  MultipartBody(FileHold file, std::string boundary, std::string_view content_type,
                std::int64_t size, std::vector<ByteRange> ranges)
      : file_(std::move(file)),
        boundary_(std::move(boundary)),
        layout_(boundary_, content_type, size),
        ranges_(std::move(ranges)) {}
  httpconn::BodyPiece Next() override;
  const MultipartLayout& Layout() const { return layout_; }
  const std::vector<ByteRange>& Ranges() const { return ranges_; }
  FileHold TakeFile() { return std::move(file_); }

 private:
  FileHold file_;
  std::string boundary_;
  MultipartLayout layout_;
  std::vector<ByteRange> ranges_;
  std::string text_;  // the part head or closing being written
  std::size_t next_ = 0;
  bool in_part_ = false;  // the head of part next_ is out, its bytes are next
  bool closed_ = false;
};

}  // namespace dirserve::staticsite
