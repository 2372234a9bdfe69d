// Line and field splitting of type files, and reading them from disk.
#include "mediatypes/type_file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "text/ascii_text.h"
#include "text/unicode_text.h"

namespace dirserve::mediatypes {
namespace {

// Length of the white-space character at line[pos], or 0 when there is none.
std::size_t SpaceAt(std::string_view line, std::size_t pos, bool unicode) {
  const auto b = static_cast<unsigned char>(line[pos]);
  // Bytes below 0x80 are whole characters in UTF-8, so they need no decoding.
  if (b < 0x80) {
    return text::IsAsciiSpace(static_cast<char>(b)) ? 1 : 0;
  }
  if (!unicode) {
    return 0;
  }
  const text::DecodedChar c = text::DecodeUtf8(line, pos);
  // An invalid sequence gives 0 and so stays part of a field.
  return c.valid && text::IsUnicodeWhiteSpace(c.code) ? c.length : 0;
}

// Drops the file descriptor however reading ends.
class FileCloser {
 public:
  // Takes ownership of the descriptor; copying is deleted because two owners would close it twice.
  explicit FileCloser(int fd) : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { ::close(fd_); }

 private:
  int fd_;
};

// False on a read failure (including an over-long line).
bool ReadOneFile(int fd, const TypeLineSink& sink) {
  FileCloser closer(fd);
  TypeFileParser parser(sink);
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; any other error, such as EISDIR for a directory
    // that could be opened, ends the file as failed.
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      return parser.Finish();
    }
    if (!parser.Feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      return false;
    }
  }
}

}  // namespace

// The fields are views into `line`, so they hold only while its bytes do; `start` is npos between
// fields.
void SplitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  const bool unicode = !text::IsAscii(line);
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t space = SpaceAt(line, pos, unicode);
    if (space == 0) {
      if (start == std::string_view::npos) {
        start = pos;
      }
      // Stepping one byte into a multi-byte character splits nothing: a UTF-8 continuation byte
      // never starts a valid sequence, so SpaceAt() returns 0 for it.
      ++pos;
      continue;
    }
    if (start != std::string_view::npos) {
      fields.push_back(line.substr(start, pos - start));
      start = std::string_view::npos;
    }
    pos += space;
  }
  if (start != std::string_view::npos) {
    fields.push_back(line.substr(start));
  }
}

bool TypeFileParser::Feed(std::string_view bytes) {
  if (failed_) {
    return false;
  }
  for (;;) {
    const std::size_t lf = bytes.find('\n');
    const std::size_t piece = lf == std::string_view::npos ? bytes.size() : lf;
    // Checked before appending, so partial_ never grows past the limit: with 65,000 bytes held, a
    // piece of 535 passes and one of 536 fails.
    if (partial_.size() + piece > kMaxTypeFileLine) {
      failed_ = true;
      return false;
    }
    if (lf == std::string_view::npos) {
      partial_.append(bytes);
      return true;
    }
    // A line that lies whole in this piece is parsed without a copy. Otherwise partial_ is cleared
    // only after Line(), whose fields point into it.
    if (partial_.empty()) {
      Line(bytes.substr(0, lf));
    } else {
      partial_.append(bytes.substr(0, lf));
      Line(partial_);
      partial_.clear();
    }
    bytes.remove_prefix(lf + 1);
  }
}

bool TypeFileParser::Finish() {
  if (failed_) {
    return false;
  }
  if (!partial_.empty()) {
    Line(partial_);
    partial_.clear();
  }
  return true;
}

void TypeFileParser::Line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  SplitFields(line, fields_);
  if (fields_.size() < 2 || fields_[0].starts_with('#')) {
    return;
  }
  // For "text/html html htm # x" end stops at 3 and the sink gets two extensions. A "#" inside a
  // field, as in "a#b", starts no comment.
  std::size_t end = 1;
  while (end < fields_.size() && !fields_[end].starts_with('#')) {
    ++end;
  }
  if (end > 1) {
    sink_(fields_[0], std::span<const std::string_view>(fields_).subspan(1, end - 1));
  }
}

TypeFilesOutcome ReadTypeFiles(std::span<const std::string> paths, const TypeLineSink& sink) {
  for (const std::string& path : paths) {
    // Non-blocking, so that a FIFO at one of the paths cannot stall the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      continue;
    }
    // Lines passed to the sink before the failure are not taken back, and the remaining paths are
    // not tried.
    if (!ReadOneFile(fd, sink)) {
      return TypeFilesOutcome::kStopped;
    }
  }
  return TypeFilesOutcome::kComplete;
}

}  // namespace dirserve::mediatypes
