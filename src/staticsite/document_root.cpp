// DocumentRoot: opening request paths under the served directory and reading
// their status, the file-system path they name, and the one table that maps
// open and status failures to the 404, 403 and 500 replies.
#include "staticsite/document_root.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "staticsite/error_response.h"
#include "staticsite/lexical_clean.h"

namespace dirserve::staticsite {

OpenFailureClass ClassifyErrno(int error_number) {
  switch (error_number) {
    case ENOENT:
      return OpenFailureClass::kNotFound;
    case EACCES:
    case EPERM:
      return OpenFailureClass::kForbidden;
    default:
      return OpenFailureClass::kOther;
  }
}

FailureReply ReplyForFailure(OpenFailureClass failure) {
  switch (failure) {
    case OpenFailureClass::kNotFound:
      return {kNotFoundText, 404};
    case OpenFailureClass::kForbidden:
      return {kForbiddenText, 403};
    case OpenFailureClass::kOther:
      break;
  }
  return {kInternalErrorText, 500};
}

OpenFailureClass ParentWalkClass(std::string_view fs_path) {
  std::string prefix;
  prefix.reserve(fs_path.size());
  std::size_t i = 0;
  if (!fs_path.empty() && fs_path.front() == '/') {
    prefix.push_back('/');
    i = 1;
  }
  while (i < fs_path.size()) {
    std::size_t end = fs_path.find('/', i);
    if (end == std::string_view::npos) {
      end = fs_path.size();
    }
    const std::string_view segment = fs_path.substr(i, end - i);
    i = end + 1;
    if (segment.empty()) {
      continue;
    }
    if (!prefix.empty() && prefix.back() != '/') {
      prefix.push_back('/');
    }
    prefix.append(segment);
    struct stat st;
    // A name with a NUL byte cannot be queried; the C call would see a shorter one.
    if (segment.find('\0') != std::string_view::npos || ::stat(prefix.c_str(), &st) != 0) {
      return OpenFailureClass::kOther;
    }
    if (!S_ISDIR(st.st_mode)) {
      return OpenFailureClass::kNotFound;
    }
  }
  return OpenFailureClass::kOther;
}

StatusResult FileStatusOf(int fd, std::string_view fs_path) {
  StatusResult result;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    result.error = errno;
    return result;
  }
  const std::size_t slash = fs_path.rfind('/');
  result.status.name =
      std::string(slash == std::string_view::npos ? fs_path : fs_path.substr(slash + 1));
  result.status.size = st.st_size;
  result.status.mtime = ModTime{st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
  result.status.is_directory = S_ISDIR(st.st_mode);
  result.status.mode = st.st_mode;
  return result;
}

bool IsSpecialFile(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

DocumentRoot::DocumentRoot(std::string_view root_text)
    : clean_root_(LexicalClean(root_text.empty() ? std::string_view(".") : root_text)) {}

std::string DocumentRoot::FileSystemPath(std::string_view handler_name) const {
  std::string cleaned_name;
  if (!IsCleanRootedPath(handler_name)) {
    // Built by appending: g++ 12 at -O3 takes "/" + string for an overlapping copy.
    std::string rooted;
    rooted.reserve(handler_name.size() + 1);
    rooted.push_back('/');
    rooted.append(handler_name);
    cleaned_name = LexicalClean(rooted);
    handler_name = cleaned_name;
  }
  return FileSystemPathOfClean(handler_name);
}

std::string DocumentRoot::FileSystemPathOfClean(std::string_view handler_name) const {
  std::string path;
  FileSystemPathOfClean(handler_name, path);
  return path;
}

void DocumentRoot::FileSystemPathOfClean(std::string_view handler_name, std::string& path) const {
  // Joining a clean root with a clean rooted name is already clean, except for
  // the "/" and "." roots and the name "/".
  if (handler_name == "/") {
    path.assign(clean_root_);
  } else if (clean_root_ == ".") {
    path.assign(handler_name.substr(1));
  } else if (clean_root_ == "/") {
    path.assign(handler_name);
  } else {
    path.reserve(clean_root_.size() + handler_name.size());
    path.assign(clean_root_);
    path.append(handler_name);
  }
}

OpenResult DocumentRoot::OpenUnderRoot(std::string_view handler_name) const {
  return OpenFileSystemPath(FileSystemPath(handler_name));
}

OpenResult DocumentRoot::OpenFileSystemPath(std::string fs_path) {
  OpenResult result;
  result.fs_path = std::move(fs_path);
  int error_number = EINVAL;  // a name holding a NUL byte cannot be opened
  if (result.fs_path.find('\0') == std::string::npos) {
    const int fd = ::open(result.fs_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      result.fd.Reset(fd);
      return result;
    }
    error_number = errno;
  }
  result.error_number = error_number;
  result.failure = ClassifyErrno(error_number);
  if (result.failure == OpenFailureClass::kOther) {
    result.failure = ParentWalkClass(result.fs_path);
  }
  return result;
}

}  // namespace dirserve::staticsite
