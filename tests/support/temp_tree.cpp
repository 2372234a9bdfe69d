// TempTree: making and removing a test's directory tree.
#include "support/temp_tree.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace dirserve::testing {

TempTree::TempTree() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/dirserve-tree-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  root_ = tmpl;
  ::chmod(root_.c_str(), 0755);  // readable by an unprivileged server
}

TempTree::~TempTree() {
  // The calls below report through this error code, because an exception must not leave a
  // destructor.
  std::error_code ec;
  // Give back the permissions a test took away so that removal works; a pass
  // can reveal directories the previous one could not enter.
  for (int pass = 0; pass < 4; ++pass) {
    ::chmod(root_.c_str(), 0755);
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // chmod follows symbolic links, so a link to a directory is passed over; otherwise the mode
      // of a directory outside the tree could change.
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        ::chmod(it->path().c_str(), 0755);
      }
    }
  }
  std::filesystem::remove_all(root_, ec);
}

std::string TempTree::Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

// The parent directory must exist, and an existing file is emptied first. The mode is set last, so
// that a file can be written and still end up unreadable, and so that the umask has no say in it.
void TempTree::WriteFile(std::string_view rel, std::string_view content, int mode) const {
  std::string p = Path(rel);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    throw std::runtime_error("cannot create " + p);
  }
  std::size_t off = 0;
  // write may take fewer bytes than asked for, so each turn goes on from where the last one
  // stopped.
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n <= 0) {
      break;
    }
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
}

// Makes one level only. The separate chmod gives the exact mode, since the umask cuts the one
// passed to mkdir.
void TempTree::MakeDir(std::string_view rel, int mode) const {
  std::string p = Path(rel);
  ::mkdir(p.c_str(), 0755);
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
}

// The target is stored as given, not placed under the root: a relative one counts from the link's
// own directory, and it need not exist.
void TempTree::Symlink(std::string_view target, std::string_view rel) const {
  std::string p = Path(rel);
  if (::symlink(std::string(target).c_str(), p.c_str()) != 0) {
    throw std::runtime_error("cannot symlink " + p);
  }
}

// Sets the access time as well. For a symbolic link the link's own times change, not those of its
// target.
void TempTree::SetMtime(std::string_view rel, long long unix_seconds, long nsec) const {
  std::string p = Path(rel);
  timespec times[2] = {{static_cast<time_t>(unix_seconds), nsec},
                       {static_cast<time_t>(unix_seconds), nsec}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool TempTree::MakeSocket(std::string_view rel) const {
  const std::string path = Path(rel);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most one byte less than the array is copied, so the last byte keeps the zero from `addr{}`
  // and ends the path.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // bind is what creates the file, and it fails when the path already exists.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace dirserve::testing
