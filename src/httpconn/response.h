// Response: the reply under construction that a handler writes into. The
// connection frames it (head, Content-Length or chunking, Date, Connection)
// and decides about reuse once the handler returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "httpconn/header_map.h"
#include "httpconn/parsed_request.h"

namespace dirserve::httpconn {

class ConnectionIo;  // the engine's side of one connection (connection_task.cpp)

struct BodyReadResult {
  std::size_t bytes = 0;    // bytes delivered into the caller's buffer
  bool end = false;         // the body has ended
  std::string_view error;   // empty on success, else e.g. "http: request body too large"
};

class Response {
 public:
  Response(ParsedRequest& request, ConnectionIo& io);
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  // The handler fields. Names are canonicalised by every HeaderMap operation.
  HeaderMap& Header() { return handler_fields_; }

  // The first call wins; it takes the copy of the handler fields that is sent.
  void SetStatus(int code);
  int Status() const { return status_; }  // 0 while unset

  // Body bytes. False when refused (status without body, beyond the declared
  // length). A failed socket write is not reported here: see Broken().
  asio::awaitable<bool> Write(std::string_view bytes);

  // Copies `count` bytes of `fd`, from its current position, as body bytes
  // (sendfile once the head is out where framing allows). Returns the bytes
  // taken from the file; fewer than `count` when it ended early or a read or
  // write failed.
  asio::awaitable<std::int64_t> WriteFile(int fd, std::int64_t count);

  // Reads request body bytes into `into`; at most `limit` bytes are delivered
  // in total for this request, a read beyond fails with
  // "http: request body too large". Sends 100 Continue on the first read of a
  // body that awaits it.
  asio::awaitable<BodyReadResult> ReadBody(std::span<char> into, std::int64_t limit);

  // A write to the peer failed; further output is dropped.
  bool Broken() const;

  const ParsedRequest& Request() const { return request_; }

  // Used by the connection task once the handler returned.
  struct Completion {
    bool reuse = false;
    bool half_close = false;  // close manner when not reused: half-close + 500 ms wait
  };
  asio::awaitable<Completion> Complete();

 private:
  ParsedRequest& request_;
  ConnectionIo& io_;
  HeaderMap handler_fields_;
  int status_ = 0;
  // Further state is the engine's (response.cpp).
  struct State;
  State* state_ = nullptr;
};

}  // namespace dirserve::httpconn
