// FileContentReply: Last-Modified, the preconditions, the content type (by
// extension, else sniffed), the range step, Accept-Ranges and Content-Length,
// then exactly body-length bytes (none for HEAD).
#include "staticsite/file_content_reply.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "httpconn/http_date.h"
#include "listener/system_error_text.h"
#include "mediatypes/media_type_table.h"
#include "mediatypes/sniff_content_type.h"
#include "staticsite/boundary.h"
#include "staticsite/byte_range.h"
#include "staticsite/error_response.h"
#include "staticsite/file_body.h"
#include "staticsite/multipart.h"
#include "staticsite/preconditions.h"

namespace dirserve::staticsite {
namespace {

constexpr std::string_view kCannotSeekText = "seeker can't seek";
constexpr std::size_t kSniffLength = 512;
// Parts whose lengths one step of the multipart length adds up.
constexpr std::size_t kPartsPerStep = 4096;

// Up to kSniffLength bytes from the current position; a read failure just
// ends what is used.
std::size_t ReadSniffPrefix(int fd, char (&buf)[kSniffLength]) {
  std::size_t got = 0;
  while (got < kSniffLength) {
    const ssize_t n = ::read(fd, buf + got, kSniffLength - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The Last-Modified value of `seconds`. The last one formatted on this thread is remembered:
// the requests of a turn mostly ask for the same few files.
std::string_view LastModifiedText(std::int64_t seconds) {
  struct LastFormatted {
    std::int64_t seconds = 0;
    std::size_t length = 0;  // 0: nothing formatted yet
    char text[httpconn::kHttpDateMaxLength];
  };
  thread_local LastFormatted last;
  if (last.length == 0 || last.seconds != seconds) {
    last.length = httpconn::FormatHttpDate(seconds, last.text);
    last.seconds = seconds;
  }
  return {last.text, last.length};
}

// The status, Accept-Ranges and length once the ranges are settled, then the body.
void Finish(const httpconn::ParsedRequest& request, httpconn::Reply& reply, int code,
            std::int64_t body_length) {
  reply.header.Set("Accept-Ranges", "bytes");
  reply.header.SetContentLength(body_length);
  reply.status = code;
  if (request.IsHead()) {
    reply.source.reset();
  }
}

// The whole file, or the one range asked for.
void FileBodyReply(const httpconn::ParsedRequest& request, httpconn::Reply& reply,
                   std::int64_t size, FileHold file, const ByteRange* only) {
  int code = 200;
  std::int64_t first = 0;
  std::int64_t length = size;
  if (only != nullptr) {
    if (!file.Bytes() && ::lseek(file.Fd(), only->FirstPos, SEEK_SET) < 0) {
      const std::string text = listener::SystemErrorText(errno);
      ErrorResponse(reply, text, 416);
      return;
    }
    char value[kContentRangeMaxLength];
    reply.header.Set("Content-Range",
                     std::string_view(value, FormatContentRange(*only, size, value)));
    code = 206;
    first = only->FirstPos;
    length = only->ByteLength;
  }
  if (!request.IsHead()) {
    reply.source = std::make_unique<FileBody>(std::move(file), first, length);
  }
  Finish(request, reply, code, length);
}

// The range step of a request with a Range value: reading the value (a value of very many
// ranges takes long: other connections run in between), then the multipart length a batch of
// parts at a time.
class RangeStep : public httpconn::PendingReply {
 public:
  RangeStep(const httpconn::ParsedRequest& request, std::string_view range_value,
            std::string_view type, std::int64_t size, FileHold file)
      : request_(request),
        parser_(range_value, size),
        type_(type),
        size_(size),
        file_(std::move(file)) {}

  bool Step(httpconn::Reply& reply, const runtime::TimeSlice& slice) override {
    if (!multipart_) {
      while (parser_.Step()) {
        if (slice.Spent()) {
          return false;
        }
      }
      if (!Ranges(reply)) {
        return true;
      }
    }
    while (fits_ && first_part_ < multipart_->Ranges().size()) {
      const std::size_t end = std::min(multipart_->Ranges().size(), first_part_ + kPartsPerStep);
      fits_ = multipart_->Layout().AddPartLengths(multipart_->Ranges(), first_part_, end, length_);
      first_part_ = end;
      if (slice.Spent()) {
        return false;
      }
    }
    // Only a file close to 2^63 bytes could make the length overflow; it is then sent whole.
    if (!fits_) {
      reply.header.Set("Content-Type", type_);
      file_ = multipart_->TakeFile();
      multipart_.reset();
      FileBodyReply(request_, reply, size_, std::move(file_), nullptr);
      return true;
    }
    reply.header.Set("Content-Type", multipart_->Layout().ContentType());
    reply.source = std::move(multipart_);
    Finish(request_, reply, 206, length_);
    return true;
  }

 private:
  // The parsed value: an error reply, the whole file, one range, or the multipart body to be
  // measured (true).
  bool Ranges(httpconn::Reply& reply) {
    RangeParseResult parsed = parser_.Take();
    if (!parsed.error.empty()) {
      if (parsed.error == kNoOverlapText) {
        char value[kContentRangeMaxLength];
        reply.header.Set("Content-Range",
                         std::string_view(value, FormatUnsatisfiedContentRange(size_, value)));
      }
      ErrorResponse(reply, parsed.error, 416);
      return false;
    }
    // Asking for more bytes than the file holds gets the whole file.
    if (RangesExceedSize(parsed.ranges, size_) || parsed.ranges.empty()) {
      FileBodyReply(request_, reply, size_, std::move(file_), nullptr);
      return false;
    }
    if (parsed.ranges.size() == 1) {
      const ByteRange only = parsed.ranges.front();
      FileBodyReply(request_, reply, size_, std::move(file_), &only);
      return false;
    }
    std::optional<std::string> boundary = DrawBoundary();
    if (!boundary) {
      ErrorResponse(reply, kInternalErrorText, 500);
      return false;
    }
    multipart_ = std::make_unique<MultipartBody>(std::move(file_), std::move(*boundary), type_,
                                                 size_, std::move(parsed.ranges));
    length_ = multipart_->Layout().ClosingLength();
    return true;
  }

  const httpconn::ParsedRequest& request_;
  RangeHeaderParser parser_;
  std::string_view type_;
  std::int64_t size_;
  FileHold file_;
  std::unique_ptr<MultipartBody> multipart_;
  std::int64_t length_ = 0;
  std::size_t first_part_ = 0;
  bool fits_ = true;
};

}  // namespace

void FileContentReply(const httpconn::ParsedRequest& request, httpconn::Reply& reply,
                      const FileStatus& status, FileHold file) {
  httpconn::ResponseFields& header = reply.header;
  if (!status.mtime.IsUnset()) {
    header.Set("Last-Modified", LastModifiedText(status.mtime.sec));
  }

  const PreconditionResult pre = EvaluatePreconditions(request, reply, status.mtime);
  if (pre.done) {
    return;
  }

  const std::optional<std::string_view> whole_file = file.Bytes();
  std::string_view type = mediatypes::TypeForExtension(mediatypes::ExtensionOf(status.name));
  if (type.empty() && whole_file) {
    type = mediatypes::SniffContentType(whole_file->substr(0, kSniffLength));
  } else if (type.empty()) {
    char prefix[kSniffLength];
    const std::size_t got = ReadSniffPrefix(file.Fd(), prefix);
    type = mediatypes::SniffContentType(std::string_view(prefix, got));
    if (::lseek(file.Fd(), 0, SEEK_SET) < 0) {
      ErrorResponse(reply, kCannotSeekText, 500);
      return;
    }
  }
  header.Set("Content-Type", type);

  if (pre.range_value.empty()) {
    FileBodyReply(request, reply, status.size, std::move(file), nullptr);
    return;
  }
  // Read by the connection's pending step, within its time slice.
  reply.pending =
      std::make_unique<RangeStep>(request, pre.range_value, type, status.size, std::move(file));
}

}  // namespace dirserve::staticsite
