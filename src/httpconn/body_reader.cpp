// Request-body reading by length and by chunked coding.
#include "httpconn/body_reader.h"

#include <cstring>

#include "httpconn/connection_io.h"

namespace dirserve::httpconn {

BodyReader::BodyReader(ConnectionIo& io, const ParsedRequest& request)
    : io_(io), framing_(request.body_framing) {
  if (request.body_length == 0 || framing_ == BodyFraming::kNone) {
    // HEAD with a chunked coding included: no body, the next bytes are the next request.
    framing_ = BodyFraming::kNone;
    ended_ = true;
  } else if (framing_ == BodyFraming::kLength) {
    // Set for length framing only. With chunked coding it stays 0, and the decoder tells where the
    // body ends.
    remaining_ = request.body_length;
  }
}

// Loops until a pass yields bytes, the body ends or reading fails. Both flags are members, so once
// either is set later calls return at once with 0 bytes; a capacity of 0 also returns without
// reading.
runtime::Task<BodyReader::Result> BodyReader::Read(char* out, std::size_t capacity) {
  Result r;
  while (!ended_ && !failed_ && capacity > 0) {
    std::string_view have = io_.Buffered();
    if (have.empty()) {
      ReadOutcome o = co_await io_.ReadMore(kIoBufferSize);
      if (o != ReadOutcome::kData) {
        failed_ = true;
      }
      continue;
    }
    if (framing_ == BodyFraming::kLength) {
      std::size_t n = have.size();
      // Takes the smallest of buffered, remaining and capacity. With 50 buffered, 10 remaining and
      // a capacity of 4, it takes 4 and leaves 6 remaining. Bytes past the body stay buffered for
      // the next request.
      if (static_cast<std::int64_t>(n) > remaining_) {
        n = static_cast<std::size_t>(remaining_);
      }
      if (n > capacity) {
        n = capacity;
      }
      if (out != nullptr) {
        std::memcpy(out, have.data(), n);
      }
      // Consumed only after the copy, because have is a view of the buffered bytes.
      io_.Consume(n);
      remaining_ -= static_cast<std::int64_t>(n);
      ended_ = remaining_ == 0;
      r.bytes = n;
      break;
    }
    ChunkedDecoder::Step step = decoder_.Decode(have, out, capacity);
    io_.Consume(step.consumed);
    // A step may consume framing and produce nothing; the loop then goes on. Bytes can also arrive
    // together with end or failed, so a caller has to look at the count as well as the flags.
    r.bytes = step.produced;
    if (decoder_.state() == ChunkedDecoder::State::kDone) {
      ended_ = true;
    } else if (decoder_.state() == ChunkedDecoder::State::kMalformed ||
               (step.consumed == 0 && step.produced == 0)) {
      failed_ = true;  // a decoder that makes no progress would loop for ever
    }
    if (r.bytes > 0) {
      break;
    }
  }
  r.end = ended_;
  r.failed = failed_;
  co_return r;
}

// Each Read may return less than asked, so this repeats with what is left of max and never drops
// more than that. Stopping at max can leave end false: a chunked body of exactly max bytes may
// still have its closing chunk unread.
runtime::Task<BodyReader::Result> BodyReader::Discard(std::int64_t max) {
  Result total;
  while (!ended_ && !failed_ && static_cast<std::int64_t>(total.bytes) < max) {
    std::int64_t left = max - static_cast<std::int64_t>(total.bytes);
    Result r = co_await Read(nullptr, static_cast<std::size_t>(left));
    total.bytes += r.bytes;
  }
  total.end = ended_;
  total.failed = failed_;
  co_return total;
}

}  // namespace dirserve::httpconn
