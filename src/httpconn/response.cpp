// The response writer: status and the sent-field copy, the ResponseBuffer,
// head production, the output stage (HEAD, chunking) and, once the handler
// returns, the reuse decision. File bodies are in file_body.cpp, request-body
// reads and the unread-body rule in request_body.cpp.
#include "httpconn/response.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "httpconn/date_cache.h"
#include "httpconn/http_text.h"

namespace dirserve::httpconn {
namespace {

constexpr std::string_view kCrLf = "\r\n";

}  // namespace

Response::Response(ParsedRequest& request, ConnectionIo& io, ResponseFields& fields)
    : request_(request), io_(io), sent_(fields), body_(io, request) {}

Response::~Response() = default;

void Response::SetStatus(int code) {
  if (status_ != 0) {
    return;
  }
  if (code < 100 || code > 999) {
    throw std::invalid_argument("invalid status code " + std::to_string(code));
  }
  status_ = code;
  StartHead(code, sent_, head_);
}

bool Response::Broken() const { return io_.Broken(); }

HeadRequest Response::MakeHeadRequest() const {
  HeadRequest r;
  r.is_head = request_.IsHead();
  r.at_least_http11 = request_.AtLeastHttp11();
  r.http10 = request_.IsHttp10();
  r.first_connection = request_.header.Get(KnownField::kConnection);
  r.body_length = request_.body_length;
  r.awaiting_continue = request_.expect_continue && !body_.Ended();
  r.ambiguous_framing = request_.ambiguous_framing;
  return r;
}

// Most writes finish at once: a piece that fits the response buffer, or the last piece of a
// declared body that goes behind the head into the output buffer. Only the rest waits.
runtime::Task<bool> Response::Write(std::string_view bytes) {
  if (status_ == 0) {
    SetStatus(200);
  }
  if (bytes.empty()) {
    return runtime::Task<bool>::Ready(true);
  }
  if (!StatusAllowsBody(status_)) {
    return runtime::Task<bool>::Ready(false);
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  if (head_.declared_length >= 0 && written_ > head_.declared_length) {
    return runtime::Task<bool>::Ready(false);
  }
  if (CompletesDeclaredBody()) {
    // The head is settled and these bytes end the body: they go out with it in one send.
    runtime::Task<void> flushed = FlushPiece(bytes, /*last=*/true);
    if (flushed.IsReady()) {
      return runtime::Task<bool>::Ready(true);
    }
    return Accepted(std::move(flushed));
  }
  if (buffered_ + bytes.size() <= kResponseBufferSize) {
    std::memcpy(buffer_.Ensure() + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
    return runtime::Task<bool>::Ready(true);
  }
  return WriteBeyondBuffer(bytes);
}

runtime::Task<bool> Response::Accepted(runtime::Task<void> writing) {
  co_await std::move(writing);
  co_return true;
}

runtime::Task<bool> Response::WriteBeyondBuffer(std::string_view bytes) {
  while (buffered_ + bytes.size() > kResponseBufferSize) {
    if (buffered_ == 0) {
      co_await FlushPiece(bytes);
      co_return true;
    }
    std::size_t take = kResponseBufferSize - buffered_;
    std::memcpy(buffer_.Data() + buffered_, bytes.data(), take);
    bytes.remove_prefix(take);
    std::string_view full{buffer_.Data(), kResponseBufferSize};
    co_await FlushPiece(full);
    buffered_ = 0;
  }
  std::memcpy(buffer_.Ensure() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
  co_return true;
}

runtime::Task<bool> Response::WriteRun(std::string_view bytes) {
  if (status_ == 0) {
    SetStatus(200);
  }
  if (head_.declared_length >= 0) {
    // The declared length refuses pieces one by one: exactly as the pieces would be.
    bool accepted = true;
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, kResponseBufferSize);
      bytes.remove_prefix(piece.size());
      accepted = co_await Write(piece) && accepted;
    }
    co_return accepted;
  }
  if (bytes.empty()) {
    co_return true;
  }
  if (!StatusAllowsBody(status_)) {
    co_return false;
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  if (buffered_ + bytes.size() > kResponseBufferSize) {
    // The buffer is filled and goes out as the first chunk, because more bytes follow it.
    const std::size_t take = kResponseBufferSize - buffered_;
    std::memcpy(buffer_.Ensure() + buffered_, bytes.data(), take);
    bytes.remove_prefix(take);
    buffered_ = kResponseBufferSize;
    bytes = co_await OutputFullChunks(bytes);
    buffered_ = 0;
  }
  std::memcpy(buffer_.Ensure() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
  co_return true;
}

runtime::Task<std::string_view> Response::OutputFullChunks(std::string_view rest) {
  const std::string_view full{buffer_.Data(), kResponseBufferSize};
  if (!head_written_) {
    co_await ProduceHead(full);
  }
  if (request_.IsHead()) {
    while (rest.size() > kResponseBufferSize) {
      rest.remove_prefix(kResponseBufferSize);
    }
    co_return rest;
  }
  // A chunk is its size line, its bytes and CR LF; a batch is one gathered write.
  constexpr std::size_t kChunksPerWrite = 32;
  const ChunkSizeLine size_line(kResponseBufferSize);
  const std::size_t per_chunk = head_.chunking ? 3 : 1;
  std::array<iovec, 1 + kChunksPerWrite * 3> slots;
  std::string_view next = full;
  while (!next.empty()) {
    std::size_t used = 1;  // slot 0 is the connection's output buffer
    for (std::size_t chunk = 0; chunk < kChunksPerWrite && !next.empty(); ++chunk) {
      iovec* at = &slots[used];
      if (head_.chunking) {
        *at++ = iovec{const_cast<char*>(size_line.Text().data()), size_line.Text().size()};
      }
      *at++ = iovec{const_cast<char*>(next.data()), next.size()};
      if (head_.chunking) {
        *at = iovec{const_cast<char*>(kCrLf.data()), kCrLf.size()};
      }
      used += per_chunk;
      next = {};
      if (rest.size() > kResponseBufferSize) {
        next = rest.substr(0, kResponseBufferSize);
        rest.remove_prefix(kResponseBufferSize);
      }
    }
    co_await io_.WriteSlots(std::span<iovec>(slots.data(), used));
  }
  co_return rest;
}

runtime::Task<void> Response::FlushPiece(std::string_view piece, bool last) {
  if (!head_written_) {
    runtime::Task<void> head = ProduceHead(piece);
    if (!head.IsReady()) {
      return FlushAfterHead(std::move(head), piece);
    }
  }
  if (!head_.chunking && request_.IsHead()) {
    return runtime::Task<void>::Ready();  // dropped
  }
  // The last piece of a declared body, which its source keeps until the reply is complete,
  // follows the head from where it is; any other that fits behind what is buffered is out at
  // once.
  if (!head_.chunking && last) {
    io_.AppendLast(piece);
    return runtime::Task<void>::Ready();
  }
  if (!head_.chunking && io_.Append(piece)) {
    return runtime::Task<void>::Ready();
  }
  return OutputPiece(piece);
}

runtime::Task<void> Response::FlushAfterHead(runtime::Task<void> head, std::string_view piece) {
  co_await std::move(head);
  if (!head_.chunking && (request_.IsHead() || io_.Append(piece))) {
    co_return;
  }
  co_await OutputPiece(piece);
}

bool Response::CompletesDeclaredBody() const {
  // With a request body the head waits for the handler, which may still read that body (and
  // so send 100 Continue, or meet the unread-body rule later).
  return request_.body_length == 0 && buffered_ == 0 && head_.declared_length >= 0 &&
         written_ == head_.declared_length;
}

// The head fits the output buffer and no body is read before it, most of the time: then it is
// in place at once.
runtime::Task<void> Response::ProduceHead(std::string_view piece) {
  HeadProduction production(MakeHeadRequest(), sent_, piece, head_);
  if (production.FirstUnreadBodyPhaseDue() && !body_.Ended()) {
    return ProduceHeadAfterBody(production);
  }
  if (!PlaceHead(production)) {
    return WriteHeadApart(production);
  }
  return runtime::Task<void>::Ready();
}

runtime::Task<void> Response::ProduceHeadAfterBody(HeadProduction production) {
  co_await FirstUnreadBodyPhase();
  if (!PlaceHead(production)) {
    co_await WriteHeadApart(production);
  }
}

bool Response::PlaceHead(HeadProduction& production) {
  head_written_ = true;
  // Assembled in place behind whatever the output buffer holds; only a head larger than its
  // room is assembled apart (WriteHeadApart), and written with it.
  const std::span<char> room = io_.OutputRoom();
  const std::size_t size = production.Assemble(CurrentHttpDate(), room);
  if (size <= room.size()) {
    io_.Commit(size);
    return true;
  }
  return io_.Broken();
}

runtime::Task<void> Response::WriteHeadApart(HeadProduction production) {
  std::string large;
  production.Assemble(CurrentHttpDate(), large);
  co_await io_.Write(large);
}

runtime::Task<void> Response::OutputPiece(std::string_view piece) {
  if (piece.empty() || request_.IsHead()) {
    co_return;
  }
  if (head_.chunking) {
    const ChunkSizeLine size_line(piece.size());
    co_await io_.Write(size_line.Text());
    co_await io_.Write(piece);
    co_await io_.Write("\r\n");
    co_return;
  }
  co_await io_.Write(piece);
}

// A reply whose bytes are all in the output buffer by now, sent by one call that took them all,
// completes at once; the rest waits for its writes or for the unread body.
runtime::Task<Response::Completion> Response::Complete(bool settle_body) {
  head_.handler_finished = true;
  if (status_ == 0) {
    SetStatus(200);
  }
  if (buffered_ > 0 || !head_written_) {
    std::string_view rest{buffer_.Data(), buffered_};
    runtime::Task<void> flushed = FlushPiece(rest);
    if (!flushed.IsReady()) {
      return CompleteAfter(std::move(flushed), CompleteStage::kBodyFlushed, settle_body);
    }
  }
  buffered_ = 0;
  buffer_.Release();
  if (head_.chunking && !cut_short_) {
    runtime::Task<void> last = io_.Write("0\r\n\r\n");
    if (!last.IsReady()) {
      return CompleteAfter(std::move(last), CompleteStage::kEndQueued, settle_body);
    }
  }
  if (!io_.FlushedAtOnce()) {
    return CompleteAfter(io_.Flush(), CompleteStage::kSent, settle_body);
  }
  // Most requests have no body left to settle.
  if (settle_body && !body_.Ended() && !body_.Failed() && !io_.Broken()) {
    return CompleteAfter(SecondUnreadBodyPhase(), CompleteStage::kSettled, settle_body);
  }
  return runtime::Task<Completion>::Ready(Decide(settle_body));
}

runtime::Task<Response::Completion> Response::CompleteAfter(runtime::Task<void> step,
                                                            CompleteStage done, bool settle_body) {
  co_await std::move(step);
  // The steps of Complete() after the one that waited.
  if (done == CompleteStage::kBodyFlushed) {
    buffered_ = 0;
    buffer_.Release();
    if (head_.chunking && !cut_short_) {
      co_await io_.Write("0\r\n\r\n");
    }
  }
  if (done == CompleteStage::kBodyFlushed || done == CompleteStage::kEndQueued) {
    co_await io_.Flush();
  }
  if (done != CompleteStage::kSettled && settle_body && !body_.Ended() && !body_.Failed() &&
      !io_.Broken()) {
    co_await SecondUnreadBodyPhase();
  }
  co_return Decide(settle_body);
}

Response::Completion Response::Decide(bool settle_body) const {
  const bool awaiting = request_.expect_continue;
  Completion c;
  bool length_mismatch = !request_.IsHead() && StatusAllowsBody(status_) &&
                         head_.declared_length >= 0 && written_ != head_.declared_length;
  bool early = closed_early_ && !awaiting;
  bool unreadable = body_.Failed();
  c.reuse = !head_.close_after_reply && !length_mismatch && !io_.Broken() && !early &&
            !cut_short_ && !unreadable && settle_body;
  c.half_close = !c.reuse && (too_large_ || early);
  return c;
}

}  // namespace dirserve::httpconn
