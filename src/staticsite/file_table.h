// FileTable: the files one worker opened in its current turn, shared by the
// requests of that turn so that one open serves them all.
//
// An entry is made by a request that opened and statted a regular file; it
// holds the descriptor, the status and, for a file that fits the response
// buffer, the file's bytes read at once. Another request uses the entry only
// when its own head was read before the entry's open began (its read stamp is
// lower than the entry's stamp, see runtime/worker_turn.h): the server could
// have answered it at that moment, from that open and those bytes, so nothing
// a peer can observe changes. Failures (open, status, short reads), special
// files and directories are never kept: they take the ordinary path each time.
// The table is emptied at the end of every turn and at once when descriptors
// run out, and holds at most kCapacity descriptors, those still in use by a
// request after the table let go of them included.
//
// A large file is shared by its descriptor, whose file position its reply
// moves: one request at a time uses it, from the start of the file; another
// one meanwhile opens the file itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "httpconn/response.h"
#include "staticsite/file_status.h"
#include "staticsite/unique_fd.h"

namespace dirserve::staticsite {

class FileTable {
 public:
  static constexpr std::size_t kCapacity = 32;
  // A file this small is read whole when kept: its reply takes its bytes from memory.
  static constexpr std::int64_t kSmallFileLimit = httpconn::kResponseBufferSize;

 private:
  struct Entry {
    std::string path;
    UniqueFd fd;
    FileStatus status;
    std::string bytes;  // the whole file when has_bytes
    std::uint64_t made = 0;
    std::uint32_t users = 0;
    bool has_bytes = false;
    bool in_table = false;       // findable; else closed once unused
    bool position_used = false;  // a reply may have moved the file position
  };

 public:
  // One request's hold on an entry; the entry's descriptor stays open while it is held.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Reset(); }

    explicit operator bool() const { return entry_ != nullptr; }
    int Fd() const { return entry_->fd.Get(); }
    const FileStatus& Status() const { return entry_->status; }
    // The whole file when it was read at the open; else the reply reads the descriptor.
    std::optional<std::string_view> Bytes() const {
      if (!entry_->has_bytes) {
        return std::nullopt;
      }
      return std::string_view(entry_->bytes);
    }
    void Reset();

   private:
    friend class FileTable;
    Lease(FileTable* table, Entry* entry) : table_(table), entry_(entry) {}
    FileTable* table_ = nullptr;
    Entry* entry_ = nullptr;
  };

  FileTable() = default;
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;
  ~FileTable();  // every lease must be gone; see Retire()

  // This thread's table, emptied at the end of each of its turns and when descriptors run out.
  static FileTable& Here();

  // The entry for `fs_path` that a request whose head was read at `read_stamp` may use; none
  // when there is no such entry, or it is a large file another request is using.
  Lease Find(std::string_view fs_path, std::uint64_t read_stamp);

  // Keeps the file `fd` just opened at `fs_path` with `status`, the open having begun at
  // `stamp`, and hands it back leased to the caller; `fd` is then empty. Keeps nothing (and
  // leaves `fd` as it was) for anything but a regular file, a small file that could not be
  // read whole, or when every slot is in use.
  Lease Keep(std::string_view fs_path, std::uint64_t stamp, UniqueFd& fd, const FileStatus& status);

  // Lets go of every entry; those in use close when their lease ends. True when a descriptor
  // was closed.
  bool Empty();

  // Descriptors held, those of entries let go of but still leased included.
  std::size_t Held() const;

  // The table's thread is ending: empties it now and frees it once the last lease is gone.
  void Retire();

 private:
  void Return(Entry& entry);
  Entry* FreeSlot();
  // Takes `entry` out of the table (its lease, if any, goes on).
  void LetGo(Entry& entry);

  std::array<Entry, kCapacity> entries_;
  std::size_t in_table_ = 0;  // entries with in_table set
  std::size_t leases_ = 0;
  bool retired_ = false;
};

}  // namespace dirserve::staticsite
