// DocumentRoot: the served directory, OpenUnderRoot and the classification of
// file-system failures into the three error replies.
#pragma once

#include <string>
#include <string_view>

#include "staticsite/file_status.h"
#include "staticsite/unique_fd.h"

namespace dirserve::staticsite {

enum class OpenFailureClass { kNotFound, kForbidden, kOther };

// The one table from system error numbers to classes (no parent walk).
OpenFailureClass ClassifyErrno(int error_number);

// The ErrorResponse text and status of a class.
struct FailureReply {
  std::string_view text;
  int status;
};
FailureReply ReplyForFailure(OpenFailureClass failure);

// The class of an open failure that ClassifyErrno calls other: walking the
// prefixes of `fs_path`, a prefix that is not a directory makes the whole path
// not-found; a failing status query, or directories all the way, leave it other.
OpenFailureClass ParentWalkClass(std::string_view fs_path);

// Status of an opened file; `error` is the system error number when it failed.
struct StatusResult {
  FileStatus status;
  int error = 0;
};
StatusResult FileStatusOf(int fd, std::string_view fs_path);

// FIFOs and devices are never served.
bool IsSpecialFile(mode_t mode);

struct OpenResult {
  UniqueFd fd;                                          // valid when the open succeeded
  std::string fs_path;                                  // the path that was (to be) opened
  OpenFailureClass failure = OpenFailureClass::kOther;  // when it did not
  int error_number = 0;                                 // the open's, when it failed

  bool Opened() const { return fd.Valid(); }
};

class DocumentRoot {
 public:
  // The text of the -f option; "" stands for ".". A relative root stays relative,
  // so every open resolves it against the working directory of that moment.
  explicit DocumentRoot(std::string_view root_text);

  // The file-system path of a handler name: the cleaned root joined with the
  // cleaned rooted name, so no name leads above the root.
  std::string FileSystemPath(std::string_view handler_name) const;
  // The same for a name already known to be clean and rooted (lexical_clean.h), unchecked.
  std::string FileSystemPathOfClean(std::string_view clean_name) const;
  // The same, written over `path` (whose buffer is reused).
  void FileSystemPathOfClean(std::string_view clean_name, std::string& path) const;

  // Opens read-only, following links, without waiting on a FIFO.
  OpenResult OpenUnderRoot(std::string_view handler_name) const;
  // The same open of a path FileSystemPath made.
  static OpenResult OpenFileSystemPath(std::string fs_path);

 private:
  std::string clean_root_;
};

}  // namespace dirserve::staticsite
