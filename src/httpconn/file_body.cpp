// File bodies of the response writer: the buffered path for small pieces,
// sendfile or a copy loop for large ones, and reads from files that may be
// pipes opened non-blocking.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "httpconn/http_text.h"
#include "httpconn/response.h"
#include "runtime/awaitables.h"

namespace dirserve::httpconn {
namespace {

constexpr std::size_t kFileCopySize = 32768;

// One byte standing for a file piece whose content the head rules do not need to see.
constexpr std::string_view kOpaquePiece = "-";

}  // namespace

runtime::Task<std::size_t> Response::ReadFile(int fd, char* out, std::size_t n) {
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
      // A pipe or similar opened non-blocking: wait until it has bytes. A copy of the descriptor
      // is registered, and closed after, so the file's own stays the caller's.
      const int copy = ::dup(fd);
      if (copy < 0) {
        break;
      }
      runtime::Watch watch;
      const bool registered = watch.Register(runtime::EventLoop::Here(), copy);
      if (registered) {
        co_await runtime::Readable(watch);
      }
      ::close(copy);
      watch.Closed();
      if (!registered) {
        break;
      }
      continue;
    }
    break;  // end of file or a read error
  }
  co_return got;
}

bool Response::ReadFileAtOnce(int fd, char* out, std::size_t n, std::size_t& got) {
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) {
      continue;
    }
    return !(r < 0 && errno == EAGAIN);  // end of file, or a read error, ends it too
  }
  return true;
}

runtime::Task<std::int64_t> Response::WriteFile(int fd, std::int64_t count) {
  if (status_ == 0) {
    SetStatus(200);
  }
  if (count <= 0) {
    return runtime::Task<std::int64_t>::Ready(0);
  }
  if (!StatusAllowsBody(status_)) {
    return runtime::Task<std::int64_t>::Ready(0);
  }
  written_ += count;
  if (head_.declared_length >= 0 && written_ > head_.declared_length) {
    return runtime::Task<std::int64_t>::Ready(0);
  }
  if (count <= static_cast<std::int64_t>(kResponseBufferSize) && CompletesDeclaredBody() &&
      !request_.IsHead() &&
      (sent_.Has("Content-Type") || !sent_.Get("Transfer-Encoding").empty())) {
    // The head is settled (it need not see these bytes) and they end the body: they are read
    // straight into the output buffer behind the head, to go out with it in one write.
    if (!head_written_) {
      runtime::Task<void> head = ProduceHead(kOpaquePiece);
      if (!head.IsReady()) {
        return ReadBehindHead(std::move(head), fd, count);
      }
    }
    const std::span<char> room = io_.OutputRoom();
    if (static_cast<std::int64_t>(room.size()) >= count) {
      std::size_t got = 0;
      if (!ReadFileAtOnce(fd, room.data(), static_cast<std::size_t>(count), got)) {
        return FinishReadBehindHead(fd, room.data(), count, got);
      }
      return runtime::Task<std::int64_t>::Ready(TakeReadBehindHead(count, got));
    }
  }
  return WriteFileBuffered(fd, count);
}

std::int64_t Response::TakeReadBehindHead(std::int64_t count, std::size_t got) {
  io_.Commit(got);
  // Only the bytes the file gave count as written, so a short file fails the length check.
  written_ -= count - static_cast<std::int64_t>(got);
  return static_cast<std::int64_t>(got);
}

runtime::Task<std::int64_t> Response::ReadBehindHead(runtime::Task<void> head, int fd,
                                                     std::int64_t count) {
  co_await std::move(head);
  const std::span<char> room = io_.OutputRoom();
  if (static_cast<std::int64_t>(room.size()) >= count) {
    const std::size_t got = co_await ReadFile(fd, room.data(), static_cast<std::size_t>(count));
    co_return TakeReadBehindHead(count, got);
  }
  co_return co_await WriteFileBuffered(fd, count);
}

runtime::Task<std::int64_t> Response::FinishReadBehindHead(int fd, char* out, std::int64_t count,
                                                           std::size_t got) {
  got += co_await ReadFile(fd, out + got, static_cast<std::size_t>(count) - got);
  co_return TakeReadBehindHead(count, got);
}

runtime::Task<std::int64_t> Response::WriteFileBuffered(int fd, std::int64_t count) {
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
runtime::Task<std::int64_t> Response::StreamFilePiece(int fd, std::int64_t count) {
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
  if (request_.IsHead()) {
    co_return count;  // dropped, but answered in full
  }
  std::int64_t sent = prefix;
  if (head_.chunking) {
    const ChunkSizeLine size_line(static_cast<std::uint64_t>(count));
    co_await io_.Write(size_line.Text());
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

runtime::Task<std::int64_t> Response::CopyFile(int fd, std::int64_t count) {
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

}  // namespace dirserve::httpconn
