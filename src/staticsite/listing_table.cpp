// The listing table's slots and the thread's table with its turn registration.
#include "staticsite/listing_table.h"

#include <utility>

#include "runtime/worker_turn.h"

namespace dirserve::staticsite {
namespace {

bool EmptyTable(void* table) {
  static_cast<ListingTable*>(table)->Empty();
  return false;  // it holds no descriptor
}

// The thread's table, unregistered from the thread's turn when the thread ends.
struct ThreadTable {
  ThreadTable() { runtime::WorkerTurn::Here().OnRelease(&EmptyTable, &table); }
  ThreadTable(const ThreadTable&) = delete;
  ThreadTable& operator=(const ThreadTable&) = delete;
  ~ThreadTable() { runtime::WorkerTurn::Here().StopReleasing(&table); }
  ListingTable table;
};

}  // namespace

ListingTable& ListingTable::Here() {
  thread_local ThreadTable here;
  return here.table;
}

std::shared_ptr<const ListingTable::Listing> ListingTable::Find(std::string_view fs_path,
                                                                std::uint64_t read_stamp) const {
  for (const Entry& e : entries_) {
    // Made before this request's head was read: the request could not have been answered then.
    if (e.listing != nullptr && e.made > read_stamp && e.path == fs_path) {
      return e.listing;
    }
  }
  return nullptr;
}

void ListingTable::Keep(std::string_view fs_path, std::uint64_t stamp,
                        std::shared_ptr<const Listing> listing) {
  if (listing->lines.bytes.size() > kLargestKept) {
    return;
  }
  for (Entry& e : entries_) {
    if (e.listing == nullptr) {
      e.path.assign(fs_path);
      e.made = stamp;
      e.listing = std::move(listing);
      return;
    }
  }
}

void ListingTable::Empty() {
  for (Entry& e : entries_) {
    e.listing = nullptr;
  }
}

}  // namespace dirserve::staticsite
