// Raw loopback TCP clients and the request helper for the integration and
// end-to-end tests.
#include "support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <gtest/gtest.h>

namespace dirserve::testing {

// A failed connect is not reported here: it leaves fd_ at -1, which Fill and the destructor check.
RawConnection::RawConnection(const std::string& host, std::uint16_t port) {
  // A colon occurs in IPv6 literals such as "::1" but not in IPv4 ones.
  bool v6 = host.find(':') != std::string::npos;
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc = -1;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Without this, a small send could be held back until earlier data is acknowledged, which would
  // blur tests that send a request in pieces.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // test process. A partial send continues with the remaining bytes.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// The one place that receives: it appends a single chunk to buffered_, which the Read methods
// consume. False means no more bytes by the deadline, with eof_ or timed_out_ telling why. The
// deadline is absolute, so a caller's repeated calls share one timeout.
bool RawConnection::Fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_ || fd_ < 0) {
    return false;
  }
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a millisecond left already counts as timed out.
    if (left.count() <= 0) {
      timed_out_ = true;
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc == 0) {
      timed_out_ = true;
      return false;
    }
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A receive error such as a reset sets eof_ just as an orderly close does, so ClosedByPeer
    // accepts both.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

std::string RawConnection::ReadUntilClose(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Fill(deadline)) {
  }
  return std::exchange(buffered_, {});
}

std::string RawConnection::ReadBytes(std::size_t n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buffered_.size() < n && Fill(deadline)) {
  }
  // Shorter than n if the connection ended or time ran out; bytes beyond n stay buffered for the
  // next read.
  std::string out = buffered_.substr(0, n);
  buffered_.erase(0, out.size());
  return out;
}

// Finds where one response ends and takes only that much, so pipelined responses come out one per
// call. If the head or a chunk is cut short, whatever has arrived is returned.
std::string RawConnection::ReadResponse(bool head_only, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t head_end;
  while ((head_end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline)) {
      return std::exchange(buffered_, {});
    }
  }
  head_end += 4;
  std::string head = buffered_.substr(0, head_end);
  // Lets header names match in any case. Lowering keeps the length, so offsets are the same in
  // both copies.
  std::string lower = head;
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The status code follows "HTTP/1.1 ", which is nine characters.
  int status = std::atoi(head.c_str() + 9);
  std::size_t total = head_end;
  // These responses end at the head even when it has a Content-Length; waiting for that body would
  // run into the timeout.
  bool bodiless = head_only || (status >= 100 && status < 200) || status == 204 || status == 304;
  if (!bodiless) {
    auto cl = lower.find("\r\ncontent-length: ");
    if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      std::size_t pos = head_end;
      for (;;) {
        std::size_t eol;
        while ((eol = buffered_.find("\r\n", pos)) == std::string::npos) {
          if (!Fill(deadline)) {
            return std::exchange(buffered_, {});
          }
        }
        std::size_t size = std::stoul(buffered_.substr(pos, eol - pos), nullptr, 16);
        // Covers the size line's CRLF, the data and the data's CRLF. With "1a" at position 100,
        // eol is 102 and size 26, so need is 132. The closing "0\r\n\r\n" fits the same sum, which
        // assumes no trailer fields.
        std::size_t need = eol + 2 + size + 2;
        while (buffered_.size() < need) {
          if (!Fill(deadline)) {
            return std::exchange(buffered_, {});
          }
        }
        pos = need;
        if (size == 0) {
          break;
        }
      }
      total = pos;
    } else if (cl != std::string::npos) {
      // 18 is the length of "\r\ncontent-length: ", and stoul stops at the carriage return after
      // the digits.
      total = head_end + std::stoul(lower.substr(cl + 18));
    } else {
      // With neither header the body runs until the peer closes, so everything received belongs to
      // this response.
      while (Fill(deadline)) {
      }
      total = buffered_.size();
    }
  }
  while (buffered_.size() < total && Fill(deadline)) {
  }
  std::string out = buffered_.substr(0, total);
  buffered_.erase(0, out.size());
  return out;
}

bool RawConnection::ClosedByPeer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Bytes arriving meanwhile are kept in buffered_. On timeout eof_ is still unset and the answer
  // is false.
  while (Fill(deadline)) {
  }
  return eof_;
}

std::string Exchange(std::uint16_t port, std::string_view request, const std::string& host) {
  RawConnection c(host, port);
  if (!c.Connected()) {
    return {};
  }
  c.Send(request);
  // Reads until the close, so a server that keeps the connection open costs the full timeout.
  return c.ReadUntilClose();
}

std::string Ask(std::uint16_t port, std::string_view request, bool head_only) {
  RawConnection c("127.0.0.1", port);
  EXPECT_TRUE(c.Connected());
  c.Send(request);
  return MaskDate(c.ReadResponse(head_only));
}

std::string AskFor(std::uint16_t port, std::string_view method, std::string_view target,
                   std::string_view headers) {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: x\r\n");
  // Each line in headers has to bring its own CRLF, since the one added here is the blank line
  // that ends the head.
  request.append(headers).append("\r\n");
  return Ask(port, request, method == "HEAD");
}

std::string MaskDate(const std::string& response) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": letters, digits and separators at fixed places.
  static constexpr std::string_view kShape = "Aaa, 00 Aaa 0000 00:00:00 GMT";
  // The leading CRLF ties the match to the start of a header line.
  static constexpr std::string_view kField = "\r\nDate: ";
  std::string out = response;
  std::size_t pos = 0;
  while ((pos = out.find(kField, pos)) != std::string::npos) {
    std::size_t start = pos + kField.size();
    // Checks the length first, so that the loop below stays inside the string, and demands that
    // the line ends right after the date.
    bool ok = out.size() >= start + kShape.size() + 2 &&
              out.compare(start + kShape.size(), 2, "\r\n") == 0;
    for (std::size_t i = 0; ok && i < kShape.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(out[start + i]);
      switch (kShape[i]) {
        case '0':
          ok = std::isdigit(c) != 0;
          break;
        case 'A':
          ok = std::isupper(c) != 0;
          break;
        case 'a':
          ok = std::islower(c) != 0;
          break;
        default:
          ok = c == static_cast<unsigned char>(kShape[i]);
      }
    }
    // A date of another shape is left as it is, so a comparison with "<date>" fails and shows it.
    if (ok) {
      out.replace(start, kShape.size(), "<date>");
    }
    // Continues after the field name, so a value left unmasked is not found again.
    pos = start;
  }
  return out;
}

}  // namespace dirserve::testing
