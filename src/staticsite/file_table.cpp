// The table's slots, leases, the whole-file read of small files and the
// thread's table with its turn registration.
#include "staticsite/file_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "runtime/worker_turn.h"

namespace dirserve::staticsite {
namespace {

// Reads all `size` bytes of `fd` from its start without moving its position; false when the
// file gave fewer (it changed since its status) or a read failed.
bool ReadWhole(int fd, std::int64_t size, std::string& into) {
  into.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool EmptyTable(void* table) { return static_cast<FileTable*>(table)->Empty(); }

thread_local FileTable* this_thread_table = nullptr;

// Retires the thread's table at thread exit rather than destroying it, since a request's lease
// may outlive the thread (its coroutine goes with its io_context, after the thread ended).
struct TableRetirer {
  TableRetirer() = default;
  TableRetirer(const TableRetirer&) = delete;
  TableRetirer& operator=(const TableRetirer&) = delete;
  ~TableRetirer() {
    FileTable* table = std::exchange(this_thread_table, nullptr);
    runtime::WorkerTurn::Here().StopReleasing(table);
    table->Retire();
  }
};

}  // namespace

FileTable::Lease::Lease(Lease&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), entry_(std::exchange(other.entry_, nullptr)) {}

FileTable::Lease& FileTable::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Reset();
    table_ = std::exchange(other.table_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

void FileTable::Lease::Reset() {
  if (entry_ != nullptr) {
    FileTable* table = std::exchange(table_, nullptr);
    table->Return(*std::exchange(entry_, nullptr));
  }
}

FileTable::~FileTable() = default;

FileTable& FileTable::Here() {
  if (this_thread_table == nullptr) {
    this_thread_table = new FileTable;
    runtime::WorkerTurn::Here().OnRelease(&EmptyTable, this_thread_table);
    thread_local TableRetirer retirer;
  }
  return *this_thread_table;
}

FileTable::Lease FileTable::Find(std::string_view fs_path, std::uint64_t read_stamp) {
  if (in_table_ == 0) {
    return {};
  }
  for (Entry& e : entries_) {
    if (!e.in_table || e.path != fs_path) {
      continue;
    }
    // Made before this request's head was read: the request could not have been answered then.
    if (e.made <= read_stamp) {
      return {};
    }
    if (!e.has_bytes) {
      // The reply moves the file position: one user at a time, from the start.
      if (e.users > 0 || (e.position_used && ::lseek(e.fd.Get(), 0, SEEK_SET) != 0)) {
        return {};
      }
      e.position_used = true;
    }
    ++e.users;
    ++leases_;
    return Lease(this, &e);
  }
  return {};
}

FileTable::Entry* FileTable::FreeSlot() {
  for (Entry& e : entries_) {
    if (!e.in_table && e.users == 0) {
      return &e;
    }
  }
  return nullptr;
}

FileTable::Lease FileTable::Keep(std::string_view fs_path, std::uint64_t stamp, UniqueFd& fd,
                                 const FileStatus& status) {
  if (!S_ISREG(status.mode) || status.is_directory) {
    return {};
  }
  // The entry it replaces goes out of the table; a request using it keeps it until done.
  Entry* older = nullptr;
  for (Entry& e : entries_) {
    if (e.in_table && e.path == fs_path) {
      older = &e;
      break;
    }
  }
  if (older != nullptr && older->users == 0) {
    LetGo(*older);
    older->fd.Reset();
  }
  Entry* slot = FreeSlot();
  if (slot == nullptr) {
    return {};
  }
  slot->has_bytes = status.size <= kSmallFileLimit;
  if (slot->has_bytes && !ReadWhole(fd.Get(), status.size, slot->bytes)) {
    return {};
  }
  if (older != nullptr) {
    LetGo(*older);
  }
  slot->path.assign(fs_path);
  slot->fd = std::move(fd);
  slot->status = status;
  slot->made = stamp;
  slot->in_table = true;
  ++in_table_;
  slot->position_used = !slot->has_bytes;
  slot->users = 1;
  ++leases_;
  return Lease(this, slot);
}

void FileTable::Return(Entry& entry) {
  --entry.users;
  --leases_;
  if (entry.users == 0 && !entry.in_table) {
    entry.fd.Reset();
  }
  if (retired_ && leases_ == 0) {
    delete this;
  }
}

void FileTable::LetGo(Entry& entry) {
  if (entry.in_table) {
    entry.in_table = false;
    --in_table_;
  }
}

bool FileTable::Empty() {
  if (in_table_ == 0) {
    return false;
  }
  in_table_ = 0;
  bool closed = false;
  for (Entry& e : entries_) {
    if (!e.in_table) {
      continue;
    }
    e.in_table = false;
    if (e.users == 0) {
      e.fd.Reset();
      closed = true;
    }
  }
  return closed;
}

std::size_t FileTable::Held() const {
  std::size_t held = 0;
  for (const Entry& e : entries_) {
    held += e.fd.Valid() ? 1 : 0;
  }
  return held;
}

void FileTable::Retire() {
  Empty();
  retired_ = true;
  if (leases_ == 0) {
    delete this;
  }
}

}  // namespace dirserve::staticsite
