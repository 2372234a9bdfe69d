// Response: the writer a reply is sent through. It frames the reply's pieces
// as they come (head, Content-Length or chunking, Date, Connection) and, once
// the body has ended, decides about reuse. Each call finishes at once (a ready
// task) when it did not have to wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/task.h"

#include "httpconn/body_reader.h"
#include "httpconn/connection_io.h"
#include "httpconn/parsed_request.h"
#include "httpconn/response_fields.h"
#include "httpconn/response_head.h"

namespace dirserve::httpconn {

struct BodyReadResult {
  std::size_t bytes = 0;   // bytes delivered into the caller's buffer
  bool end = false;        // the body has ended
  std::string_view error;  // empty on success, else e.g. "http: request body too large"
};

inline constexpr std::string_view kRequestBodyTooLarge = "http: request body too large";
// Body bytes held before they are framed; decides auto length vs chunking.
inline constexpr std::size_t kResponseBufferSize = 2048;

class Response {
 public:
  // `fields` are the handler fields (a reply's), used in place.
  Response(ParsedRequest& request, ConnectionIo& io, ResponseFields& fields);
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  // The first call wins; it takes the handler fields as the ones that are sent.
  void SetStatus(int code);
  int Status() const { return status_; }  // 0 while unset

  // Body bytes. False when refused (status without body, beyond the declared
  // length). A failed socket write is not reported here: see Broken().
  runtime::Task<bool> Write(std::string_view bytes);

  // Body bytes, framed exactly as Write framed them if they came as a run of consecutive
  // pieces of at most kResponseBufferSize bytes each (so in chunks of that size), but the full
  // chunks leave straight from `bytes`, many in one gathered write. `bytes` must stay valid
  // until the call completes.
  runtime::Task<bool> WriteRun(std::string_view bytes);

  // Copies `count` bytes of `fd`, from its current position, as body bytes
  // (sendfile once the head is out where framing allows). Returns the bytes
  // taken from the file; fewer than `count` when it ended early or a read or
  // write failed.
  runtime::Task<std::int64_t> WriteFile(int fd, std::int64_t count);

  // Reads request body bytes into `into`; at most `limit` bytes are delivered
  // in total for this request, a read beyond fails with
  // "http: request body too large". Sends 100 Continue on the first read of a
  // body that awaits it.
  runtime::Task<BodyReadResult> ReadBody(std::span<char> into, std::int64_t limit);

  // A write to the peer failed; further output is dropped.
  bool Broken() const;

  const ParsedRequest& Request() const { return request_; }

  // Used by the connection task once the handler returned. `settle_body` false skips the
  // unread-body rule (a reply after which the connection closes at once anyway).
  struct Completion {
    bool reuse = false;
    bool half_close = false;  // close manner when not reused: half-close + 500 ms wait
  };
  runtime::Task<Completion> Complete(bool settle_body = true);

 private:
  HeadRequest MakeHeadRequest() const;
  // These finish at once where they can (a ready task) and leave only the rest to a coroutine.
  // `last`: the piece ends a declared body, and its bytes stay valid until the reply completes.
  runtime::Task<void> FlushPiece(std::string_view piece, bool last = false);
  runtime::Task<void> FlushAfterHead(runtime::Task<void> head, std::string_view piece);
  runtime::Task<void> ProduceHead(std::string_view piece);
  runtime::Task<void> ProduceHeadAfterBody(HeadProduction production);
  static runtime::Task<bool> Accepted(runtime::Task<void> writing);
  runtime::Task<bool> WriteBeyondBuffer(std::string_view bytes);
  enum class CompleteStage { kBodyFlushed, kEndQueued, kSent, kSettled };
  runtime::Task<Completion> CompleteAfter(runtime::Task<void> step, CompleteStage done,
                                          bool settle_body);
  Completion Decide(bool settle_body) const;
  // Puts the head into the output buffer; false when it does not fit there and WriteHeadApart
  // must write it.
  bool PlaceHead(HeadProduction& production);
  runtime::Task<void> WriteHeadApart(HeadProduction production);
  // Whether the bytes just counted complete the declared body with nothing buffered before
  // them, so that they may follow the head into the output buffer at once.
  bool CompletesDeclaredBody() const;
  runtime::Task<void> OutputPiece(std::string_view piece);
  // Sends the full ResponseBuffer and then the full chunks at the front of `rest` while more
  // than a buffer's worth follows; returns what is left.
  runtime::Task<std::string_view> OutputFullChunks(std::string_view rest);
  runtime::Task<void> FirstUnreadBodyPhase();
  runtime::Task<void> SecondUnreadBodyPhase();
  runtime::Task<std::int64_t> StreamFilePiece(int fd, std::int64_t count);
  // WriteFile's parts: the small piece read behind the head, and the general copy.
  static bool ReadFileAtOnce(int fd, char* out, std::size_t n, std::size_t& got);
  std::int64_t TakeReadBehindHead(std::int64_t count, std::size_t got);
  runtime::Task<std::int64_t> ReadBehindHead(runtime::Task<void> head, int fd, std::int64_t count);
  runtime::Task<std::int64_t> FinishReadBehindHead(int fd, char* out, std::int64_t count,
                                                   std::size_t got);
  runtime::Task<std::int64_t> WriteFileBuffered(int fd, std::int64_t count);
  runtime::Task<std::size_t> ReadFile(int fd, char* out, std::size_t n);
  runtime::Task<std::int64_t> CopyFile(int fd, std::int64_t count);
  bool RequestAskedForClose() const;

  ParsedRequest& request_;
  ConnectionIo& io_;
  ResponseFields& sent_;  // the handler fields until SetStatus, then the ones sent
  int status_ = 0;
  HeadState head_;
  bool head_written_ = false;
  bool too_large_ = false;       // closing manner: half-close
  bool closed_early_ = false;    // body left unread after the reply
  bool cut_short_ = false;       // a chunk announced more bytes than the file gave
  bool body_limit_hit_ = false;  // ReadBody went past its limit; every later read fails
  bool continue_sent_ = false;
  std::int64_t written_ = 0;
  std::int64_t delivered_ = 0;
  PooledBuffer buffer_;  // the ResponseBuffer, taken at the first buffered write
  std::size_t buffered_ = 0;
  BodyReader body_;
};

}  // namespace dirserve::httpconn
