// Raw loopback TCP clients for the integration and end-to-end tests: exact
// bytes out, exact bytes back, every wait bounded; and the one request helper.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace dirserve::testing {

class RawConnection {
 public:
  RawConnection(const std::string& host, std::uint16_t port);
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  bool Connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  void ShutdownWrite();
  // Reads until the peer closes (or timeout); returns everything read.
  std::string ReadUntilClose(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until `n` bytes in total are buffered (or close / timeout) and takes them.
  std::string ReadBytes(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads one whole response: head, then a body framed by Content-Length or
  // chunked (or nothing for HEAD / 1xx / 204 / 304 when `head_only` is set).
  std::string ReadResponse(bool head_only = false,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the peer closed (EOF or reset) within `timeout`.
  bool ClosedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool TimedOut() const { return timed_out_; }
  int Fd() const { return fd_; }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);  // false on close/timeout
  int fd_ = -1;
  std::string buffered_;
  bool eof_ = false;
  bool timed_out_ = false;
};

// One request on a fresh connection; returns everything until the server closes.
std::string Exchange(std::uint16_t port, std::string_view request,
                     const std::string& host = "127.0.0.1");

// One request on a fresh connection to 127.0.0.1: its response, read as
// RawConnection::ReadResponse does, with the Date masked.
std::string Ask(std::uint16_t port, std::string_view request, bool head_only = false);

// The same for "method target HTTP/1.1", Host x and `headers` (each line ending
// in CRLF); the body is left out of the reading for HEAD.
std::string AskFor(std::uint16_t port, std::string_view method, std::string_view target,
                   std::string_view headers = "");

// Replaces the value of the Date field with "<date>" for exact comparisons,
// after checking that it is an IMF-fixdate.
std::string MaskDate(const std::string& response);

}  // namespace dirserve::testing
