// Reading the entries of an open directory for its listing: the names in the
// order the file system gives them, each with its own kind, and the failure
// texts the log shows.
#include "staticsite/directory_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "listener/system_error_text.h"

namespace dirserve::staticsite {
namespace {

// Directory entries are read straight from the request's handle, this many bytes of records at
// a time: a listing of a few hundred entries takes one call, with no stream or heap buffer.
constexpr std::size_t kEntryBufferSize = 32768;

}  // namespace

DirectoryEntries ReadDirectoryEntries(int dir_fd, std::string_view fs_path) {
  DirectoryEntries result;
  // The handle was opened for this request and nothing has read it, so reading starts at the
  // first entry without a rewind.
  alignas(dirent64) char records[kEntryBufferSize];
  struct Named {
    std::string name;
    unsigned char type;
  };
  std::vector<Named> names;
  while (true) {
    const ssize_t got = ::getdents64(dir_fd, records, sizeof records);
    if (got < 0) {
      result.error = "readdirent: " + listener::SystemErrorText(errno);
      return result;
    }
    if (got == 0) {
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(records + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      names.push_back(Named{std::string(name), entry->d_type});
    }
  }
  result.entries.reserve(names.size());
  // What can make an entry's lstat fail, other than its removal, is the directory's own
  // search permission, the same for every entry. Once one entry's lstat has succeeded, the
  // type the directory records with each name (which, like lstat, does not follow symbolic
  // links) stands in for the call; only names whose type the file system leaves unknown are
  // still asked.
  bool searchable = false;
  for (Named& named : names) {
    if (searchable && named.type != DT_UNKNOWN) {
      result.entries.push_back(ListingEntry{std::move(named.name), named.type == DT_DIR});
      continue;
    }
    // Relative to the open directory: the path is not resolved again for every entry.
    struct stat st;
    if (::fstatat(dir_fd, named.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error_number = errno;
      if (error_number == ENOENT) {
        continue;  // removed between reading the names and now
      }
      result.entries.clear();
      result.error.append("lstat ");
      result.error.append(fs_path);
      result.error.push_back('/');
      result.error.append(named.name);
      result.error.append(": ");
      result.error.append(listener::SystemErrorText(error_number));
      return result;
    }
    searchable = true;
    result.entries.push_back(ListingEntry{std::move(named.name), S_ISDIR(st.st_mode)});
  }
  return result;
}

}  // namespace dirserve::staticsite
