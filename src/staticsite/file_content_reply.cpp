// FileContentReply: Last-Modified, the preconditions, the content type (by
// extension, else sniffed), the range step, Accept-Ranges and Content-Length,
// then exactly body-length bytes (none for HEAD).
#include "staticsite/file_content_reply.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Writes the multipart body; any failure ends it early and the connection,
// having sent fewer bytes than announced, is closed by the engine.
runtime::Task<void> WriteMultipart(httpconn::Response& response, const MultipartLayout& layout,
                                   const std::vector<ByteRange>& ranges, int fd,
                                   std::optional<std::string_view> whole_file) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::string head = layout.PartHead(i, ranges[i]);
    const bool written = co_await response.Write(head);
    if (!written || response.Broken()) {
      co_return;
    }
    if (whole_file) {
      const bool part_written = co_await response.Write(
          whole_file->substr(static_cast<std::size_t>(ranges[i].FirstPos),
                             static_cast<std::size_t>(ranges[i].ByteLength)));
      if (!part_written || response.Broken()) {
        co_return;
      }
      continue;
    }
    if (::lseek(fd, ranges[i].FirstPos, SEEK_SET) < 0) {
      co_return;
    }
    const std::int64_t copied = co_await response.WriteFile(fd, ranges[i].ByteLength);
    if (copied != ranges[i].ByteLength || response.Broken()) {
      co_return;
    }
  }
  const std::string closing = layout.Closing();
  co_await response.Write(closing);
}

}  // namespace

runtime::Task<void> FileContentReply(httpconn::ParsedRequest& request, httpconn::Response& response,
                                     const FileStatus& status, int fd,
                                     std::optional<std::string_view> whole_file) {
  httpconn::ResponseFields& header = response.Header();
  if (!status.mtime.IsUnset()) {
    char date[httpconn::kHttpDateMaxLength];
    header.Set("Last-Modified",
               std::string_view(date, httpconn::FormatHttpDate(status.mtime.sec, date)));
  }

  const PreconditionResult pre = EvaluatePreconditions(request, response, status.mtime);
  if (pre.done) {
    co_return;
  }

  std::string_view type = mediatypes::TypeForExtension(mediatypes::ExtensionOf(status.name));
  if (type.empty() && whole_file) {
    type = mediatypes::SniffContentType(whole_file->substr(0, kSniffLength));
  } else if (type.empty()) {
    char prefix[kSniffLength];
    const std::size_t got = ReadSniffPrefix(fd, prefix);
    type = mediatypes::SniffContentType(std::string_view(prefix, got));
    if (::lseek(fd, 0, SEEK_SET) < 0) {
      co_await ErrorResponse(response, kCannotSeekText, 500);
      co_return;
    }
  }
  header.Set("Content-Type", type);

  // The range step.
  const std::int64_t size = status.size;
  std::vector<ByteRange> ranges;
  if (!pre.range_value.empty()) {
    // A value of very many ranges takes long to read: other connections run in between.
    RangeHeaderParser parser(pre.range_value, size);
    while (parser.Step()) {
      co_await response.YieldIfSliceSpent();
    }
    RangeParseResult parsed = parser.Take();
    if (!parsed.error.empty()) {
      if (parsed.error == kNoOverlapText) {
        char value[kContentRangeMaxLength];
        header.Set("Content-Range",
                   std::string_view(value, FormatUnsatisfiedContentRange(size, value)));
      }
      co_await ErrorResponse(response, parsed.error, 416);
      co_return;
    }
    // Asking for more bytes than the file holds gets the whole file.
    if (!RangesExceedSize(parsed.ranges, size)) {
      ranges = std::move(parsed.ranges);
    }
  }

  int code = 200;
  std::int64_t body_length = size;
  std::optional<std::string> boundary;
  std::optional<MultipartLayout> layout;
  if (ranges.size() == 1) {
    const ByteRange& only = ranges.front();
    if (!whole_file && ::lseek(fd, only.FirstPos, SEEK_SET) < 0) {
      const std::string text = listener::SystemErrorText(errno);
      co_await ErrorResponse(response, text, 416);
      co_return;
    }
    char value[kContentRangeMaxLength];
    header.Set("Content-Range", std::string_view(value, FormatContentRange(only, size, value)));
    code = 206;
    body_length = only.ByteLength;
  } else if (ranges.size() > 1) {
    boundary = DrawBoundary();
    if (!boundary) {
      co_await ErrorResponse(response, kInternalErrorText, 500);
      co_return;
    }
    layout.emplace(*boundary, type, size);
    std::int64_t length = layout->ClosingLength();
    bool fits = true;
    for (std::size_t first = 0; fits && first < ranges.size(); first += kPartsPerStep) {
      const std::size_t end = std::min(ranges.size(), first + kPartsPerStep);
      fits = layout->AddPartLengths(ranges, first, end, length);
      co_await response.YieldIfSliceSpent();
    }
    // Only a file close to 2^63 bytes could make the length overflow; it is
    // then sent whole.
    if (fits) {
      header.Set("Content-Type", layout->ContentType());
      code = 206;
      body_length = length;
    } else {
      layout.reset();
    }
  }

  header.Set("Accept-Ranges", "bytes");
  header.SetContentLength(body_length);
  response.SetStatus(code);
  if (request.method == "HEAD") {
    co_return;
  }
  if (layout) {
    co_await WriteMultipart(response, *layout, ranges, fd, whole_file);
  } else if (whole_file) {
    // The same bytes the file would give from the range's start (or the file's).
    const std::size_t first =
        ranges.size() == 1 ? static_cast<std::size_t>(ranges.front().FirstPos) : 0;
    co_await response.Write(whole_file->substr(first, static_cast<std::size_t>(body_length)));
  } else {
    co_await response.WriteFile(fd, body_length);
  }
}

}  // namespace dirserve::staticsite
