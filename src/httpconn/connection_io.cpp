// The connection's socket calls over its pooled buffers. Every read, write and
// sendfile is tried at once and only waits for readiness when the kernel says
// it would block. Reads and writes ask for that per call (MSG_DONTWAIT);
// sendfile has no such flag, so a socket handed over in blocking mode is
// switched on its first sendfile (accepted sockets are non-blocking already).
#include "httpconn/connection_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "httpconn/lingering_close.h"
#include "runtime/awaitables.h"
#include "runtime/worker_turn.h"

namespace dirserve::httpconn {
namespace {

// A reply's last bytes up to this size are copied into the output buffer; longer ones are sent
// from where they are, behind it.
constexpr std::size_t kCopiedTail = 256;

// The most handed to one sendfile call: a reply up to a mebibyte costs one call. On 512 MiB
// downloads over loopback (bench/download_cpu.sh) pieces of this size took about half the
// server's CPU per gigabyte that 32 KiB pieces took, at the same rate for the client; one
// piece takes a few hundred microseconds, so the time slice is still checked often.
constexpr std::int64_t kSendFilePiece = 1 << 20;

}  // namespace

ConnectionIo::ConnectionIo(ConnectionSocket& socket) : socket_(socket) { read_.Ensure(); }

runtime::Task<bool> ConnectionIo::WaitFor(Readiness what) {
  runtime::Watch* watch = socket_.Waitable();
  if (watch == nullptr) {
    co_return false;
  }
  if (what == Readiness::kRead) {
    co_await runtime::Readable(*watch);
  } else {
    co_await runtime::Writable(*watch);
  }
  slice_.Restart();
  co_return true;
}

void ConnectionIo::Consume(std::size_t n) {
  read_begin_ = static_cast<std::uint16_t>(read_begin_ + n);
  if (read_begin_ == read_end_) {
    read_begin_ = read_end_ = 0;
  }
}

runtime::Task<ReadOutcome> ConnectionIo::ReadMore(std::size_t max) {
  if (!socket_.IsOpen()) {
    co_return ReadOutcome::kError;
  }
  read_.Ensure();
  if (read_end_ == kIoBufferSize && read_begin_ > 0) {
    std::memmove(read_.Data(), read_.Data() + read_begin_, read_end_ - read_begin_);
    read_end_ = static_cast<std::uint16_t>(read_end_ - read_begin_);
    read_begin_ = 0;
  }
  std::size_t room = kIoBufferSize - read_end_;
  if (max > room) {
    max = room;
  }
  for (;;) {
    ssize_t n = ::recv(socket_.Fd(), read_.Data() + read_end_, max, MSG_DONTWAIT);
    if (n > 0) {
      read_end_ = static_cast<std::uint16_t>(read_end_ + n);
      last_read_stamp_ = runtime::WorkerTurn::Here().StampRead();
      if (SliceSpent()) {
        co_await GiveSliceAway();
      }
      co_return ReadOutcome::kData;
    }
    if (n == 0) {
      co_return ReadOutcome::kEnd;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      co_return ReadOutcome::kError;
    }
    if (!co_await WaitFor(Readiness::kRead)) {
      co_return ReadOutcome::kError;
    }
  }
}

std::optional<std::size_t> ConnectionIo::ReadAhead() {
  if (!socket_.IsOpen()) {
    return 0;
  }
  ssize_t n;
  do {
    n = ::recv(socket_.Fd(), read_.Ensure(), kIoBufferSize, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    read_begin_ = 0;
    read_end_ = static_cast<std::uint16_t>(n);
    last_read_stamp_ = runtime::WorkerTurn::Here().StampRead();
    return static_cast<std::size_t>(n);
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    read_.Release();
    return std::nullopt;
  }
  return 0;
}

void ConnectionIo::ReleaseIdleReadBuffer() {
  if (read_begin_ == read_end_) {
    read_begin_ = read_end_ = 0;
    read_.Release();
  }
}

bool ConnectionIo::Append(std::string_view bytes) {
  if (broken_) {
    return true;  // dropped
  }
  if (bytes.size() > kIoBufferSize - out_len_) {
    return false;
  }
  if (!bytes.empty()) {
    std::memcpy(out_.Ensure() + out_len_, bytes.data(), bytes.size());
    out_len_ = static_cast<std::uint16_t>(out_len_ + bytes.size());
  }
  return true;
}

std::span<char> ConnectionIo::OutputRoom() {
  if (broken_) {
    return {};
  }
  return {out_.Ensure() + out_len_, kIoBufferSize - out_len_};
}

runtime::Task<void> ConnectionIo::Write(std::string_view bytes) {
  if (Append(bytes)) {
    return runtime::Task<void>::Ready();
  }
  return WriteWithBuffer(bytes);
}

runtime::Task<void> ConnectionIo::WriteWithBuffer(std::string_view bytes) {
  std::string_view pending{out_.Data(), out_len_};
  co_await WriteGathered(pending, bytes);
  out_len_ = 0;
}

runtime::Task<void> ConnectionIo::Flush() {
  if ((out_len_ == 0 && tail_.empty()) || broken_) {
    out_len_ = 0;
    tail_ = {};
    if (!broken_ && SliceSpent()) {
      co_await GiveSliceAway();
    }
    co_return;
  }
  std::string_view pending{out_.Data(), out_len_};
  const std::string_view tail = std::exchange(tail_, {});
  co_await WriteGathered(pending, tail);
  out_len_ = 0;
}

bool ConnectionIo::FlushedAtOnce() {
  if ((out_len_ > 0 || !tail_.empty()) && !broken_) {
    std::array<iovec, 2> pieces{iovec{out_.Data(), out_len_},
                                iovec{const_cast<char*>(tail_.data()), tail_.size()}};
    std::span<iovec> pending(pieces);
    SendOnce(pending, 0);
    if (!broken_ && !pending.empty()) {
      // What the socket did not take is left for Flush: the rest of the buffer moves to its
      // start, the tail is what it did not reach.
      if (pending.size() == 2) {
        std::memmove(out_.Data(), pieces[0].iov_base, pieces[0].iov_len);
        out_len_ = static_cast<std::uint16_t>(pieces[0].iov_len);
      } else {
        out_len_ = 0;
        tail_ = {static_cast<const char*>(pieces[1].iov_base), pieces[1].iov_len};
      }
      return false;
    }
  }
  out_len_ = 0;
  tail_ = {};
  return true;
}

void ConnectionIo::AppendLast(std::string_view bytes) {
  if (broken_) {
    return;  // dropped
  }
  // Short ones are copied behind the rest: one buffer for the send.
  if (bytes.size() <= kCopiedTail && Append(bytes)) {
    return;
  }
  tail_ = bytes;
}

void ConnectionIo::ReleaseIdleOutputBuffer() {
  if (out_len_ == 0) {
    out_.Release();
  }
}

runtime::Task<void> ConnectionIo::WriteGathered(std::string_view a, std::string_view b,
                                                bool more_follows) {
  std::array<iovec, 2> pieces{iovec{const_cast<char*>(a.data()), a.size()},
                              iovec{const_cast<char*>(b.data()), b.size()}};
  co_await SendAll(pieces, more_follows ? MSG_MORE : 0);
}

runtime::Task<void> ConnectionIo::WriteSlots(std::span<iovec> slots) {
  slots[0] = iovec{out_.Data(), broken_ ? std::size_t{0} : std::size_t{out_len_}};
  co_await SendAll(slots, 0);
  out_len_ = 0;
}

ConnectionIo::SendStep ConnectionIo::SendOnce(std::span<iovec>& pieces, int flags) {
  while (!pieces.empty() && pieces.front().iov_len == 0) {
    pieces = pieces.subspan(1);
  }
  if (pieces.empty()) {
    return SendStep::kDone;
  }
  msghdr message{};
  message.msg_iov = pieces.data();
  message.msg_iovlen = pieces.size();
  const ssize_t sent = ::sendmsg(socket_.Fd(), &message, flags | MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0 && errno == EINTR) {
    return SendStep::kAgain;
  }
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return SendStep::kWait;
  }
  if (sent < 0) {
    Fail();
    return SendStep::kDone;
  }
  // Past the pieces sent whole, into the one sent in part.
  auto n = static_cast<std::size_t>(sent);
  while (n > 0) {
    iovec& next = pieces.front();
    const std::size_t from_this = n < next.iov_len ? n : next.iov_len;
    next.iov_base = static_cast<char*>(next.iov_base) + from_this;
    next.iov_len -= from_this;
    n -= from_this;
    if (next.iov_len == 0) {
      pieces = pieces.subspan(1);
    }
  }
  while (!pieces.empty() && pieces.front().iov_len == 0) {
    pieces = pieces.subspan(1);
  }
  return pieces.empty() ? SendStep::kDone : SendStep::kAgain;
}

runtime::Task<void> ConnectionIo::SendAll(std::span<iovec> pieces, int flags) {
  for (;;) {
    const SendStep step = SendOnce(pieces, flags);
    if (step == SendStep::kDone || broken_) {
      break;
    }
    if (step == SendStep::kWait && !co_await WaitFor(Readiness::kWrite)) {
      Fail();
      break;
    }
  }
  if (!broken_ && SliceSpent()) {
    co_await GiveSliceAway();
  }
}

runtime::Task<std::int64_t> ConnectionIo::SendFile(int fd, std::int64_t count) {
  // The head waits for the file's first bytes (MSG_MORE), so they share a segment instead of the
  // head going out alone: one segment and one wake-up of the peer less per reply.
  const bool held_back = out_len_ > 0 && !broken_ && count > 0;
  if (held_back) {
    std::string_view pending{out_.Data(), out_len_};
    co_await WriteGathered(pending, {}, true);
    out_len_ = 0;
  } else {
    co_await Flush();
  }
  std::int64_t sent = 0;
  // The mode stays with the socket across idle periods (a readiness wait sets it too).
  if (!broken_ && !socket_.MakeNonBlocking()) {
    Fail();
  }
  while (!broken_ && sent < count) {
    const std::int64_t step = std::min(count - sent, kSendFilePiece);
    ssize_t n = ::sendfile(socket_.Fd(), fd, nullptr, static_cast<std::size_t>(step));
    if (n > 0) {
      sent += n;
      if (SliceSpent()) {
        co_await GiveSliceAway();
      }
      continue;
    }
    if (n == 0) {
      break;  // the file ended early
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN) {
      if (!co_await WaitFor(Readiness::kWrite)) {
        Fail();
      }
      continue;
    }
    Fail();
  }
  if (held_back && !broken_ && sent < count) {
    PushHeldBack();  // nothing followed (the file ended early): the held-back bytes go now
  }
  co_return sent;
}

void ConnectionIo::PushHeldBack() {
  // Uncorking sends whatever the socket holds back, whatever its other options.
  int on = 1;
  int off = 0;
  (void)::setsockopt(socket_.Fd(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  (void)::setsockopt(socket_.Fd(), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

void ConnectionIo::Fail() {
  broken_ = true;
  out_len_ = 0;
  socket_.Close();
}

void ConnectionIo::Close() { socket_.Close(); }

bool ConnectionIo::InputPending() const {
  if (read_begin_ != read_end_) {
    return true;
  }
  int queued = 0;
  return ::ioctl(socket_.Fd(), FIONREAD, &queued) == 0 && queued > 0;
}

void ConnectionIo::CloseAtOnceAfterReply() {
  if (!socket_.IsOpen()) {
    return;  // a failed write closed it already
  }
  if (!InputPending()) {
    Close();
    return;
  }
  LingerAndClose(socket_.Release());
}

runtime::Task<void> ConnectionIo::HalfCloseAndClose() {
  if (!socket_.IsOpen()) {
    co_return;  // a failed write closed it already
  }
  socket_.ShutdownSend();
  // The pause lets the peer read the reply before unread request bytes make the close a reset.
  co_await runtime::Sleep(std::chrono::milliseconds(500));
  Close();
}

}  // namespace dirserve::httpconn
