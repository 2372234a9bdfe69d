// BodyReader: the request body of one request, by length or chunked, read
// from the connection's buffer and socket. Used by handlers through the
// response and by the unread-body rule to position the connection at the next
// request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/task.h"

#include "httpconn/chunked_decoder.h"
#include "httpconn/parsed_request.h"

namespace dirserve::httpconn {

class ConnectionIo;

// The threshold of the unread-body rule.
inline constexpr std::int64_t UnreadBodyLimit = 262144;

class BodyReader {
 public:
  BodyReader(ConnectionIo& io, const ParsedRequest& request);

  struct Result {
    std::size_t bytes = 0;
    bool end = false;     // the body has ended
    bool failed = false;  // connection ended or failed, or the chunked framing is malformed
  };
  // Delivers body bytes into `out` (at most `capacity`); with out == nullptr they are
  // discarded. Returns once some bytes came, or the body ended or failed.
  runtime::Task<Result> Read(char* out, std::size_t capacity);
  // Reads and drops up to `max` bytes.
  runtime::Task<Result> Discard(std::int64_t max);

  bool Ended() const { return ended_; }
  bool Failed() const { return failed_; }
  bool ByLength() const { return framing_ == BodyFraming::kLength; }
  std::int64_t UnreadLength() const { return remaining_; }  // by length only

 private:
  ConnectionIo& io_;
  BodyFraming framing_;
  std::int64_t remaining_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  ChunkedDecoder decoder_;
};

}  // namespace dirserve::httpconn
