// The request body as the response writer sees it: reads with a limit, the
// 100 Continue sent on the first read of a body that awaits it, and the two
// phases of the unread-body rule (before the head and after the reply).
#include "httpconn/http_text.h"
#include "httpconn/request_checks.h"
#include "httpconn/response.h"

namespace dirserve::httpconn {
namespace {

constexpr std::string_view kBodyReadFailed = "http: request body could not be read";

// Elements of the request's Connection fields, split at commas and trimmed, ignoring case.
bool ConnectionListHas(const RequestFields& header, std::string_view want) {
  for (const RequestFields::Entry& e : header.Entries()) {
    if (e.name != "Connection") {
      continue;
    }
    std::string_view v = e.value;
    while (!v.empty()) {
      std::size_t comma = v.find(',');
      if (EqualsIgnoreAsciiCase(TrimSpaceTab(v.substr(0, comma)), want)) {
        return true;
      }
      if (comma == std::string_view::npos) {
        break;
      }
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace

runtime::Task<BodyReadResult> Response::ReadBody(std::span<char> into, std::int64_t limit) {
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
      sent_.Set("Connection", "close");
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

runtime::Task<void> Response::FirstUnreadBodyPhase() {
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

runtime::Task<void> Response::SecondUnreadBodyPhase() {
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

}  // namespace dirserve::httpconn
