// The response writer: status and the sent-field copy, the ResponseBuffer,
// head production, the output stage (HEAD, chunking), file bodies, request
// body reads with a limit, the unread-body rule and the reuse decision.
#include "httpconn/response.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "httpconn/date_cache.h"
#include "httpconn/request_head_parser.h"

namespace dirserve::httpconn {
namespace {

constexpr std::size_t kFileCopySize = 32768;
constexpr std::string_view kBodyReadFailed = "http: request body could not be read";

// Fields of the request's Connection header, split at commas and trimmed, ignoring case.
bool ConnectionListHas(const HeaderMap& header, std::string_view want) {
  for (const HeaderMap::Entry& e : header.Entries()) {
    if (e.name != "Connection") {
      continue;
    }
    std::string_view v = e.value;
    while (!v.empty()) {
      std::size_t comma = v.find(',');
      std::string_view item = v.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
        item.remove_prefix(1);
      }
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
        item.remove_suffix(1);
      }
      if (item.size() == want.size()) {
        bool same = true;
        for (std::size_t i = 0; i < item.size() && same; ++i) {
          char c = item[i];
          if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
          }
          same = c == want[i];
        }
        if (same) {
          return true;
        }
      }
      if (comma == std::string_view::npos) {
        break;
      }
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::int64_t ParseDeclaredLength(std::string_view v) {
  if (v.empty()) {
    return -1;
  }
  std::int64_t n = -1;
  auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 0 || v.front() == '-') {
    return -1;
  }
  return n;
}

// Room for the fields a file reply sets (Last-Modified, Content-Type, Accept-Ranges,
// Content-Length, sometimes Content-Range), so the list is not regrown field by field.
constexpr std::size_t kTypicalResponseFields = 6;

// One byte standing for a file piece whose content the head rules do not need to see.
constexpr std::string_view kOpaquePiece = "-";

}  // namespace

Response::Response(ParsedRequest& request, ConnectionIo& io)
    : request_(request), io_(io), body_(io, request) {
  handler_fields_.MutableEntries().reserve(kTypicalResponseFields);
}

Response::~Response() = default;

HeaderMap& Response::Header() {
  // Handlers rarely touch the fields once the status is set, so the copy is made only then.
  if (status_ != 0 && !fields_copied_back_) {
    handler_fields_ = sent_;
    fields_copied_back_ = true;
  }
  return handler_fields_;
}

void Response::SetStatus(int code) {
  if (status_ != 0) {
    return;
  }
  if (code < 100 || code > 999) {
    throw std::invalid_argument("invalid status code " + std::to_string(code));
  }
  status_ = code;
  head_.status = code;
  // Handed over, not copied: later changes through Header() must not reach the peer.
  sent_.MutableEntries().swap(handler_fields_.MutableEntries());
  head_.declared_length = ParseDeclaredLength(sent_.Get("Content-Length"));
}

bool Response::Broken() const { return io_.Broken(); }

HeadRequest Response::MakeHeadRequest() const {
  HeadRequest r;
  r.is_head = request_.method == "HEAD";
  r.at_least_http11 = request_.AtLeastHttp11();
  r.http10 = request_.IsHttp10();
  r.first_connection = request_.header.Get("Connection");
  r.body_length = request_.body_length;
  r.awaiting_continue = request_.expect_continue && !body_.Ended();
  r.ambiguous_framing = request_.ambiguous_framing;
  return r;
}

asio::awaitable<bool> Response::Write(std::string_view bytes) {
  if (status_ == 0) {
    SetStatus(200);
  }
  if (bytes.empty()) {
    co_return true;
  }
  if (!StatusAllowsBody(status_)) {
    co_return false;
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  if (head_.declared_length >= 0 && written_ > head_.declared_length) {
    co_return false;
  }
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

asio::awaitable<void> Response::FlushPiece(std::string_view piece) {
  if (!head_written_) {
    co_await ProduceHead(piece);
  }
  co_await OutputPiece(piece);
}

asio::awaitable<void> Response::ProduceHead(std::string_view piece) {
  HeadRequest hr = MakeHeadRequest();
  HeadAdditions added;
  if (PrepareHead(hr, sent_, piece, head_, added) && !body_.Ended()) {
    co_await FirstUnreadBodyPhase();
  }
  // The head is assembled in a per-thread scratch string (no allocation once warm) and copied
  // into the output buffer before anything else can run on this thread.
  thread_local std::string scratch;
  scratch.clear();
  AssembleHead(hr, sent_, piece, CurrentHttpDate(), head_, added, scratch);
  head_written_ = true;
  if (!io_.Append(scratch)) {
    std::string large = scratch;
    co_await io_.Write(large);
  }
}

asio::awaitable<void> Response::OutputPiece(std::string_view piece) {
  if (piece.empty() || request_.method == "HEAD") {
    co_return;
  }
  if (head_.chunking) {
    char line[24];
    auto r = std::to_chars(line, line + 20, piece.size(), 16);
    *r.ptr++ = '\r';
    *r.ptr++ = '\n';
    std::string_view size_line{line, static_cast<std::size_t>(r.ptr - line)};
    co_await io_.Write(size_line);
    co_await io_.Write(piece);
    co_await io_.Write("\r\n");
    co_return;
  }
  co_await io_.Write(piece);
}

asio::awaitable<std::size_t> Response::ReadFile(int fd, char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r < 0 && errno == EAGAIN) {
      // A pipe or similar opened non-blocking: wait until it has bytes.
      int copy = ::dup(fd);
      if (copy < 0) {
        break;
      }
      asio::posix::stream_descriptor waiter(io_.Executor(), copy);
      std::error_code ec;
      co_await waiter.async_wait(asio::posix::descriptor_base::wait_read,
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        break;
      }
      continue;
    }
    break;  // end of file or a read error
  }
  co_return got;
}

asio::awaitable<std::int64_t> Response::WriteFile(int fd, std::int64_t count) {
  if (status_ == 0) {
    SetStatus(200);
  }
  if (count <= 0) {
    co_return 0;
  }
  if (!StatusAllowsBody(status_)) {
    co_return 0;
  }
  written_ += count;
  if (head_.declared_length >= 0 && written_ > head_.declared_length) {
    co_return 0;
  }
  // The same buffering as Write of `count` bytes at once; the bytes come from the file.
  std::int64_t taken = 0;
  bool short_read = false;
  while (!short_read && static_cast<std::int64_t>(buffered_) + (count - taken) >
                            static_cast<std::int64_t>(kResponseBufferSize)) {
    if (buffered_ == 0) {
      taken += co_await StreamFilePiece(fd, count - taken);
      short_read = taken < count;
      break;
    }
    std::size_t take = kResponseBufferSize - buffered_;
    std::size_t got = co_await ReadFile(fd, buffer_.Data() + buffered_, take);
    buffered_ += got;
    taken += static_cast<std::int64_t>(got);
    if (got < take) {
      short_read = true;
      break;
    }
    std::string_view full{buffer_.Data(), kResponseBufferSize};
    co_await FlushPiece(full);
    buffered_ = 0;
  }
  if (!short_read && taken < count) {
    auto want = static_cast<std::size_t>(count - taken);
    std::size_t got = co_await ReadFile(fd, buffer_.Ensure() + buffered_, want);
    buffered_ += got;
    taken += static_cast<std::int64_t>(got);
  }
  // Only the bytes the file gave count as written, so a short file fails the length check.
  written_ -= count - taken;
  co_return taken;
}

// One piece of `count` (> ResponseBuffer) file bytes with the buffer empty.
asio::awaitable<std::int64_t> Response::StreamFilePiece(int fd, std::int64_t count) {
  std::int64_t prefix = 0;
  if (!head_written_) {
    std::string_view first = kOpaquePiece;
    if (StatusAllowsBody(status_) && !sent_.Has("Content-Type") &&
        sent_.Get("Transfer-Encoding").empty()) {
      // The head sniffs the content type from the piece's first bytes.
      std::size_t got = co_await ReadFile(fd, buffer_.Ensure(), kResponseBufferSize);
      if (got == 0) {
        co_return 0;
      }
      prefix = static_cast<std::int64_t>(got);
      first = {buffer_.Data(), got};
    }
    co_await ProduceHead(first);
  }
  if (request_.method == "HEAD") {
    co_return count;  // dropped, but answered in full
  }
  std::int64_t sent = prefix;
  if (head_.chunking) {
    char line[24];
    auto r = std::to_chars(line, line + 20, static_cast<std::uint64_t>(count), 16);
    *r.ptr++ = '\r';
    *r.ptr++ = '\n';
    std::string_view size_line{line, static_cast<std::size_t>(r.ptr - line)};
    co_await io_.Write(size_line);
  }
  if (prefix > 0) {
    std::string_view first{buffer_.Data(), static_cast<std::size_t>(prefix)};
    co_await io_.Write(first);
  }
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && !head_.chunking) {
    sent += co_await io_.SendFile(fd, count - prefix);
  } else {
    sent += co_await CopyFile(fd, count - prefix);
  }
  if (head_.chunking) {
    if (sent < count) {
      cut_short_ = true;  // the chunk announced more than follows
    } else {
      co_await io_.Write("\r\n");
    }
  }
  co_return sent;
}

asio::awaitable<std::int64_t> Response::CopyFile(int fd, std::int64_t count) {
  std::unique_ptr<char[]> copy(new char[kFileCopySize]);
  std::int64_t done = 0;
  while (done < count && !io_.Broken()) {
    std::size_t want = count - done < static_cast<std::int64_t>(kFileCopySize)
                           ? static_cast<std::size_t>(count - done)
                           : kFileCopySize;
    std::size_t got = co_await ReadFile(fd, copy.get(), want);
    if (got == 0) {
      break;
    }
    std::string_view bytes{copy.get(), got};
    co_await io_.Write(bytes);
    done += static_cast<std::int64_t>(got);
  }
  co_return done;
}

asio::awaitable<BodyReadResult> Response::ReadBody(std::span<char> into, std::int64_t limit) {
  BodyReadResult result;
  if (body_limit_hit_) {
    result.error = kRequestBodyTooLarge;
    co_return result;
  }
  if (request_.expect_continue && !continue_sent_ && !body_.Ended()) {
    continue_sent_ = true;
    if (!head_written_) {
      co_await io_.Write(kContinueReply);
      co_await io_.Flush();
    }
  }
  if (body_.Ended()) {
    result.end = true;
    co_return result;
  }
  if (into.empty()) {
    co_return result;
  }
  std::int64_t allowed = limit - delivered_;
  if (allowed < 0) {
    allowed = 0;
  }
  // One byte past the allowance tells a body that ends at the limit from one that goes on.
  std::size_t want = into.size();
  if (static_cast<std::int64_t>(want) > allowed + 1) {
    want = static_cast<std::size_t>(allowed + 1);
  }
  BodyReader::Result r = co_await body_.Read(into.data(), want);
  if (static_cast<std::int64_t>(r.bytes) > allowed) {
    result.bytes = static_cast<std::size_t>(allowed);
    result.error = kRequestBodyTooLarge;
    delivered_ = limit;
    body_limit_hit_ = true;
    head_.close_after_reply = true;
    too_large_ = true;
    if (status_ == 0) {
      handler_fields_.Set("Connection", "close");
    }
    co_return result;
  }
  delivered_ += static_cast<std::int64_t>(r.bytes);
  result.bytes = r.bytes;
  result.end = r.end;
  if (r.failed) {
    head_.close_after_reply = true;
    result.error = kBodyReadFailed;
  }
  co_return result;
}

bool Response::RequestAskedForClose() const {
  if (ConnectionListHas(request_.header, "close")) {
    return true;
  }
  return request_.IsHttp10() && !ConnectionListHas(request_.header, "keep-alive");
}

asio::awaitable<void> Response::FirstUnreadBodyPhase() {
  if (body_.ByLength() && body_.UnreadLength() >= UnreadBodyLimit) {
    head_.unread_body_too_large = true;
    too_large_ = true;
    co_return;
  }
  BodyReader::Result r = co_await body_.Discard(UnreadBodyLimit + 1);
  if (r.failed) {
    head_.close_after_reply = true;
    co_return;
  }
  // A chunked body whose end follows its 262,145th byte is too large like a longer one: whether
  // its last chunk was read with that byte depends only on how the bytes arrived.
  if (r.end && static_cast<std::int64_t>(r.bytes) <= UnreadBodyLimit) {
    co_return;
  }
  head_.unread_body_too_large = true;
  too_large_ = true;
}

asio::awaitable<void> Response::SecondUnreadBodyPhase() {
  if (body_.Ended() || body_.Failed() || io_.Broken()) {
    co_return;
  }
  if (body_.ByLength() && RequestAskedForClose()) {
    co_return;
  }
  if (body_.ByLength() && body_.UnreadLength() > UnreadBodyLimit) {
    closed_early_ = true;
    co_return;
  }
  BodyReader::Result r = co_await body_.Discard(UnreadBodyLimit);
  if (static_cast<std::int64_t>(r.bytes) == UnreadBodyLimit) {
    closed_early_ = true;
  }
}

asio::awaitable<Response::Completion> Response::Complete(bool settle_body) {
  head_.handler_finished = true;
  if (status_ == 0) {
    SetStatus(200);
  }
  std::string_view rest{buffer_.Data(), buffered_};
  if (buffered_ > 0 || !head_written_) {
    co_await FlushPiece(rest);
  }
  buffered_ = 0;
  buffer_.Release();
  if (head_.chunking && !cut_short_) {
    co_await io_.Write("0\r\n\r\n");
  }
  co_await io_.Flush();
  if (settle_body) {
    co_await SecondUnreadBodyPhase();
  }

  const bool awaiting = request_.expect_continue;
  Completion c;
  bool length_mismatch = request_.method != "HEAD" && StatusAllowsBody(status_) &&
                         head_.declared_length >= 0 && written_ != head_.declared_length;
  bool early = closed_early_ && !awaiting;
  bool unreadable = body_.Failed();
  c.reuse = !head_.close_after_reply && !length_mismatch && !io_.Broken() && !early &&
            !cut_short_ && !unreadable && settle_body;
  c.half_close = !c.reuse && (too_large_ || early);
  co_return c;
}

}  // namespace dirserve::httpconn
