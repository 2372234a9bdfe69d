// ParsedRequest: one request as the request reader hands it to the dispatcher.
#pragma once

#include <cstdint>
#include <string_view>

#include "httpconn/request_fields.h"

namespace dirserve::httpconn {

enum class BodyFraming { kNone, kLength, kChunked };

// The methods the server's rules name, told apart once when the request line is read; any other
// is kOther (its text stays in `method`). Methods are case-sensitive: "get" is kOther.
enum class Method : std::uint8_t { kOther, kGet, kHead, kPost, kOptions, kConnect, kPri };

constexpr Method MethodOf(std::string_view method) {
  if (method == "GET") {
    return Method::kGet;
  }
  if (method == "HEAD") {
    return Method::kHead;
  }
  if (method == "POST") {
    return Method::kPost;
  }
  if (method == "OPTIONS") {
    return Method::kOptions;
  }
  if (method == "CONNECT") {
    return Method::kConnect;
  }
  if (method == "PRI") {
    return Method::kPri;
  }
  return Method::kOther;
}

struct ParsedRequest {
  // The texts view bytes kept in `header`'s store (or text that outlives the request).
  std::string_view method;  // as received, case preserved
  Method method_kind = Method::kOther;
  std::string_view target;     // second field of the request line, as received
  std::string_view path;       // percent-decoded path of the target; "*" for "*"
  std::string_view raw_query;  // undecoded text after the first "?"
  bool has_query = false;      // the target holds a "?" (a lone "?" leaves raw_query empty)

  // Absolute-form targets (scheme "://" authority ...): scheme and host as received.
  bool absolute_form = false;
  std::string_view scheme;
  std::string_view target_host;

  int version_major = 1;
  int version_minor = 1;

  RequestFields header;   // Host removed once validated
  std::string_view host;  // absolute-form host, else first Host value, else empty

  std::int64_t body_length = 0;  // 0: no body, -1: chunked
  BodyFraming body_framing = BodyFraming::kNone;
  bool expect_continue = false;  // body awaits the 100 Continue interim reply
  bool preface = false;          // the HTTP/2 connection preface proper: close after the reply
  // Framing that a front end could read another way (Transfer-Encoding with Content-Length,
  // below HTTP/1.1, on HEAD, or ended at "identity"): the connection closes after the reply,
  // so nothing this request's body might hide is ever read as a request.
  bool ambiguous_framing = false;

  // Set by a router that found `path` canonical (rooted, clean, "/" only at the end), so that
  // the handler it hands the request to need not check it again.
  bool path_canonical = false;

  // The peer's address is not kept here: the fault line, its only reader, asks the socket.

  // When the last bytes of this head were read, on the thread's clock (runtime/worker_turn.h);
  // the highest value when unknown, which lets the request use nothing opened before it.
  std::uint64_t head_read_stamp = UINT64_MAX;
  // Other requests were read on this thread in the same turn, or follow on this connection:
  // what this one opens may serve them too. Alone, it opens and closes as if no table existed.
  bool read_with_others = false;

  bool AtLeastHttp11() const {
    return version_major > 1 || (version_major == 1 && version_minor >= 1);
  }
  bool IsHttp10() const { return version_major == 1 && version_minor == 0; }
  bool IsHead() const { return method_kind == Method::kHead; }

  // Back to a new object's state (every member above), keeping the header's storage.
  void Clear() {
    method = target = path = raw_query = {};
    method_kind = Method::kOther;
    has_query = absolute_form = false;
    scheme = target_host = {};
    version_major = version_minor = 1;
    header.Clear();
    host = {};
    body_length = 0;
    body_framing = BodyFraming::kNone;
    expect_continue = preface = ambiguous_framing = path_canonical = false;
    head_read_stamp = UINT64_MAX;
    read_with_others = false;
  }
};

}  // namespace dirserve::httpconn
