// The type-file reader: lines of "media/type ext ext ..." from the system's
// MIME type files, split into fields.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dirserve::mediatypes {

// The type files, in the order they are read.
inline constexpr std::string_view kSystemTypeFiles[] = {
    "/etc/mime.types",
    "/etc/apache2/mime.types",
    "/etc/apache/mime.types",
};

// A line longer than this before its line feed is a read failure.
inline constexpr std::size_t kMaxTypeFileLine = 65535;

// Receives one meaningful line: its media-type field and its extension
// fields (without the dot), comments already dropped; `extensions` is never
// empty.
using TypeLineSink =
    std::function<void(std::string_view media_type, std::span<const std::string_view> extensions)>;

// Splits `line` at runs of white space: ASCII white space, and in a line
// holding any byte of 0x80 or above every Unicode white-space character.
void SplitFields(std::string_view line, std::vector<std::string_view>& fields);

// Cuts the bytes of one type file into lines, fed in pieces of any size.
class TypeFileParser {
 public:
  explicit TypeFileParser(TypeLineSink sink) : sink_(std::move(sink)) {}

  // False once a line exceeds kMaxTypeFileLine; nothing more is accepted then.
  bool Feed(std::string_view bytes);
  // Ends the file: the last line counts even without a line feed.
  bool Finish();

 private:
  void Line(std::string_view line);

  TypeLineSink sink_;
  std::string partial_;
  std::vector<std::string_view> fields_;
  bool failed_ = false;
};

enum class TypeFilesOutcome {
  kComplete,  // every file was read to its end or could not be opened
  kStopped,   // a file could be opened but not read to its end
};

// Reads the files in order, skipping those that cannot be opened, and stops
// at the first read failure.
TypeFilesOutcome ReadTypeFiles(std::span<const std::string> paths, const TypeLineSink& sink);

}  // namespace dirserve::mediatypes
