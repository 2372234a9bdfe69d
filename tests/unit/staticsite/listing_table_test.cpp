// ListingTable: which request may use which listing, what is kept, and the
// end of the worker's turn that empties the thread's table.
#include "staticsite/listing_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/event_loop.h"

#include "runtime/worker_turn.h"

namespace dirserve::staticsite {
namespace {

std::shared_ptr<const ListingTable::Listing> ListingOf(std::size_t bytes, char fill = 'x') {
  auto listing = std::make_shared<ListingTable::Listing>();
  listing->mtime.sec = 1'700'000'000;
  listing->lines.bytes.assign(bytes, fill);
  return listing;
}

// A listing serves requests read before its directory's open began, never one read after, and
// only for its own directory; its holder keeps it when the table lets go.
TEST(ListingTable, ServesOnlyRequestsReadBeforeItsOpen) {
  ListingTable table;
  const auto listing = ListingOf(100);
  table.Keep("/srv/d", 10, listing);
  EXPECT_EQ(table.Find("/srv/d", 9), listing);   // read before the open
  EXPECT_EQ(table.Find("/srv/d", 10), nullptr);  // the stamp of the open itself
  EXPECT_EQ(table.Find("/srv/d", 11), nullptr);  // read after it
  EXPECT_EQ(table.Find("/srv/d/", 1), nullptr);  // another path
  EXPECT_EQ(table.Find("/srv", 1), nullptr);
  const auto held = table.Find("/srv/d", 1);
  table.Empty();
  EXPECT_EQ(table.Find("/srv/d", 1), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->lines.bytes, std::string(100, 'x'));
}

// Listings larger than the limit are not kept, nor any beyond the capacity.
TEST(ListingTable, KeepsWithinItsLimits) {
  ListingTable table;
  table.Keep("/large", 5, ListingOf(ListingTable::kLargestKept + 1));
  EXPECT_EQ(table.Find("/large", 1), nullptr);
  table.Keep("/largest", 5, ListingOf(ListingTable::kLargestKept));
  EXPECT_NE(table.Find("/largest", 1), nullptr);
  // "/largest" holds one slot: seven more fit, the eighth does not.
  for (std::size_t i = 1; i <= ListingTable::kCapacity; ++i) {
    table.Keep("/d" + std::to_string(i), 5, ListingOf(1));
  }
  for (std::size_t i = 1; i < ListingTable::kCapacity; ++i) {
    EXPECT_NE(table.Find("/d" + std::to_string(i), 1), nullptr) << i;
  }
  EXPECT_EQ(table.Find("/d" + std::to_string(ListingTable::kCapacity), 1), nullptr);
}

// The end of the thread's turn empties the thread's table.
TEST(ListingTable, EndOfTurnEmptiesTheThreadsTable) {
  runtime::WorkerTurn& turn = runtime::WorkerTurn::Here();
  ListingTable& table = ListingTable::Here();
  runtime::EventLoop loop;
  runtime::EventLoop::Driving driving(loop);
  const std::uint64_t read = turn.StampRead();
  const std::uint64_t open = turn.Stamp();
  table.Keep("/d", open, ListingOf(1));
  EXPECT_NE(table.Find("/d", read), nullptr);
  EXPECT_EQ(loop.RunQueued(), 1u);  // the turn's end, and nothing else
  EXPECT_EQ(table.Find("/d", read), nullptr);
}

}  // namespace
}  // namespace dirserve::staticsite
