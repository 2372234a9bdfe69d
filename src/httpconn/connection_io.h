// ConnectionIo: the byte side of one connection while it is served. A
// 4,096-byte read buffer holding read-ahead (pipelined) bytes, a 4,096-byte
// output buffer, gathered writes, sendfile, the two closing manners and the
// peer's address text. Both buffers come from the per-thread pool
// (pooled_buffer.h) and go back to it between requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <sys/uio.h>

#include "httpconn/connection_socket.h"
#include "httpconn/pooled_buffer.h"
#include "runtime/task.h"
#include "runtime/time_slice.h"

namespace dirserve::httpconn {

enum class ReadOutcome { kData, kEnd, kError };

class ConnectionIo {
 public:
  // Takes a read buffer at once: a connection is served when bytes are expected.
  explicit ConnectionIo(ConnectionSocket& socket);
  ConnectionIo(const ConnectionIo&) = delete;
  ConnectionIo& operator=(const ConnectionIo&) = delete;

  // "ip:port" of the peer, an IPv6 address in brackets; empty when unknown.
  std::string PeerAddress() const;

  // Reading. Buffered() are bytes read but not yet consumed.
  std::string_view Buffered() const {
    return {read_.Data() + read_begin_, static_cast<std::size_t>(read_end_ - read_begin_)};
  }
  void Consume(std::size_t n);
  // Reads at most `max` (> 0) more bytes, appending them to Buffered(). Waits for readability
  // before taking a buffer when none is held.
  runtime::Task<ReadOutcome> ReadMore(std::size_t max);
  // The stamp of the last read that brought bytes (runtime/worker_turn.h).
  std::uint64_t LastReadStamp() const { return last_read_stamp_; }
  // Gives the read buffer back when it holds no bytes (between requests).
  void ReleaseIdleReadBuffer();
  // Between requests: one read that does not wait. Nothing, with the buffer given back, when no
  // bytes are there yet; else the bytes read, 0 when the end of the stream or a failure is
  // there (ReadMore then reports it).
  std::optional<std::size_t> ReadAhead();

  // Writing. Bytes go into the output buffer; what does not fit is written together with it in
  // one gathered write. `bytes` must stay valid until the call completes.
  runtime::Task<void> Write(std::string_view bytes);
  // The output buffer, then the bytes of `slots[1..]`, in gathered writes: a long run of pieces
  // leaves in one system call. `slots[0]` is where the output buffer goes (its contents are
  // overwritten); the slots are used up in place and their bytes must stay valid until the call
  // completes.
  runtime::Task<void> WriteSlots(std::span<iovec> slots);
  // Copies into the output buffer when it fits; false (nothing copied) otherwise.
  bool Append(std::string_view bytes);
  // The last bytes of a reply: they follow the output buffer in its next flush (FlushedAtOnce
  // or Flush), sent from where they are, and must stay valid until then. Nothing else is
  // written before that flush.
  void AppendLast(std::string_view bytes);
  // The free part of the output buffer, for bytes produced in place; Commit(n) takes the first
  // n of them as output. Empty once a write failed (output is dropped then).
  std::span<char> OutputRoom();
  void Commit(std::size_t n) { out_len_ = static_cast<std::uint16_t>(out_len_ + n); }
  // Sends the output buffer. A spent slice is given away afterwards, even when nothing was left.
  runtime::Task<void> Flush();
  // Flush without a coroutine: true when one send took everything (or the connection is broken);
  // false when Flush must still run for what is left. Unlike Flush it leaves the slice to the
  // caller.
  bool FlushedAtOnce();
  // Sends `count` bytes of `fd` from its current position after flushing the output buffer.
  // Returns the bytes sent; fewer when the file ended or a write failed.
  runtime::Task<std::int64_t> SendFile(int fd, std::int64_t count);
  void ReleaseIdleOutputBuffer();

  // A write failed: the socket is closed and further output is dropped.
  bool Broken() const { return broken_; }
  bool Open() const { return socket_.IsOpen(); }

  // Closing manners: at once, or half-close, 500 ms, close.
  void Close();
  runtime::Task<void> HalfCloseAndClose();
  // Closing at once after a reply. With request bytes still unread (buffered or in the socket)
  // the connection lingers (half-close, drain, close) instead, so the peer is not sent a reset
  // that would destroy the part of the reply it has not read yet.
  void CloseAtOnceAfterReply();

  // Bounded work per time slice: after a full slice without waiting, the connection lets the
  // other ready connections of its worker run before it goes on. Every socket read and write
  // that did not wait checks this itself; the rest is for loops that do work of their own.
  bool SliceSpent() const { return slice_.Spent(); }
  const runtime::TimeSlice& Slice() const { return slice_; }
  runtime::Task<void> GiveSliceAway() { return slice_.GiveWay(); }
  // The connection waited while others ran: its slice begins again.
  void RestartSlice() { slice_.Restart(); }

 private:
  // Write() of what does not fit the output buffer.
  runtime::Task<void> WriteWithBuffer(std::string_view bytes);
  // `more_follows`: the kernel may hold the bytes back until the next send (MSG_MORE).
  runtime::Task<void> WriteGathered(std::string_view a, std::string_view b,
                                    bool more_follows = false);
  runtime::Task<void> SendAll(std::span<iovec> pieces, int flags);
  // One gathered send of `pieces`, which are advanced past what the socket took: kDone when
  // nothing is left (or the write failed, which breaks the connection), kAgain when more may be
  // sent at once, kWait when the socket takes nothing until it is writable.
  enum class SendStep { kDone, kAgain, kWait };
  SendStep SendOnce(std::span<iovec>& pieces, int flags);
  // Sends bytes a MSG_MORE write left waiting when nothing follows them.
  void PushHeldBack();
  void Fail();
  bool InputPending() const;

  // Waits for the socket to be readable (or writable), right after a call found it was not;
  // false when it cannot be waited on (it is closed then).
  enum class Readiness { kRead, kWrite };
  runtime::Task<bool> WaitFor(Readiness what);

  ConnectionSocket& socket_;
  PooledBuffer read_;
  PooledBuffer out_;
  std::uint64_t last_read_stamp_ = 0;
  runtime::TimeSlice slice_;
  std::uint16_t read_begin_ = 0;
  std::uint16_t read_end_ = 0;
  std::uint16_t out_len_ = 0;
  std::string_view tail_;  // AppendLast's bytes, not yet sent
  bool broken_ = false;
};

}  // namespace dirserve::httpconn
