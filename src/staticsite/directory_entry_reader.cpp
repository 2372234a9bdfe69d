// Reading a directory's entries in batches: the names straight from the
// directory handle, then each entry's kind.
#include "staticsite/directory_entry_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "listener/system_error_text.h"

namespace dirserve::staticsite {
namespace {

// Directory entries are read straight from the request's handle, this many bytes of records at
// a time: a listing of a thousand entries takes one call, with no stream or heap buffer.
constexpr std::size_t kEntryBufferSize = 65536;

// Entries whose kind one step settles: a few hundred status calls at most.
constexpr std::size_t kKindBatch = 256;

}  // namespace

DirectoryEntryReader::DirectoryEntryReader(int dir_fd, std::string_view fs_path)
    : dir_fd_(dir_fd), fs_path_(fs_path) {}

bool DirectoryEntryReader::Step() {
  if (done_) {
    return false;
  }
  const bool more = names_complete_ ? ResolveKinds() : ReadNames();
  done_ = !more;
  return more;
}

bool DirectoryEntryReader::ReadNames() {
  // The handle was opened for this request and nothing has read it, so reading starts at the
  // first entry without a rewind.
  alignas(dirent64) char records[kEntryBufferSize];
  const ssize_t got = ::getdents64(dir_fd_, records, sizeof records);
  if (got < 0) {
    result_.error = "readdirent: " + listener::SystemErrorText(errno);
    return false;
  }
  if (got == 0) {
    names_complete_ = true;
    result_.entries.reserve(names_.size());
    return !names_.empty();
  }
  for (ssize_t at = 0; at < got;) {
    const auto* entry = reinterpret_cast<const dirent64*>(records + at);
    at += entry->d_reclen;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    names_.push_back(Named{std::string(name), entry->d_type});
  }
  return true;
}

bool DirectoryEntryReader::ResolveKinds() {
  // What can make an entry's lstat fail, other than its removal, is the directory's own
  // search permission, the same for every entry. Once one entry's lstat has succeeded, the
  // type the directory records with each name (which, like lstat, does not follow symbolic
  // links) stands in for the call; only names whose type the file system leaves unknown are
  // still asked.
  const std::size_t end = std::min(names_.size(), resolved_ + kKindBatch);
  for (; resolved_ < end; ++resolved_) {
    Named& named = names_[resolved_];
    if (searchable_ && named.type != DT_UNKNOWN) {
      result_.entries.push_back(ListingEntry{std::move(named.name), named.type == DT_DIR});
      continue;
    }
    // Relative to the open directory: the path is not resolved again for every entry.
    struct stat st;
    if (::fstatat(dir_fd_, named.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error_number = errno;
      if (error_number == ENOENT) {
        continue;  // removed between reading the names and now
      }
      result_.entries.clear();
      result_.error.append("lstat ");
      result_.error.append(fs_path_);
      result_.error.push_back('/');
      result_.error.append(named.name);
      result_.error.append(": ");
      result_.error.append(listener::SystemErrorText(error_number));
      return false;
    }
    searchable_ = true;
    result_.entries.push_back(ListingEntry{std::move(named.name), S_ISDIR(st.st_mode)});
  }
  if (resolved_ < names_.size()) {
    return true;
  }
  names_ = {};
  return false;
}

DirectoryEntries ReadDirectoryEntries(int dir_fd, std::string_view fs_path) {
  DirectoryEntryReader reader(dir_fd, fs_path);
  while (reader.Step()) {
  }
  return reader.Take();
}

}  // namespace dirserve::staticsite
