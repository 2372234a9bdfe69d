// HeadStore: views that stay valid while the store grows from its pooled block through mapped
// ones, every byte of each block's capacity usable, and moves and release.
#include "httpconn/head_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace dirserve::httpconn {
namespace {

TEST(HeadStore, ViewsStayValidAndEveryBlockIsWholeUpToItsCapacity) {
  HeadStore store;
  std::vector<std::string> texts;
  std::vector<std::string_view> views;
  // About a head limit's worth of pieces, a few larger than the block before them.
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::size_t size = i % 1000 == 999 ? 150000 : 1 + i * 7 % 700;
    texts.push_back(std::string(size, static_cast<char>('a' + i % 26)));
    views.push_back(store.Keep(texts.back().substr(0, size / 2), texts.back().substr(size / 2)));
    // The rest of the block it landed in is writable, to its last byte.
    const HeadStore::Block* last = store.Last();
    const std::size_t room = last->capacity - last->used;
    std::memset(store.Reserve(room), '#', room);
  }
  HeadStore moved = std::move(store);  // the moved-from store must free nothing twice
  std::size_t blocks = 0;
  std::size_t bytes = 0;
  for (const HeadStore::Block* b = moved.First(); b != nullptr; b = b->next) {
    ++blocks;
    bytes += b->used;
    EXPECT_LE(b->used, b->capacity);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(views[i], texts[i]) << i;
    kept += texts[i].size();
  }
  EXPECT_EQ(bytes, kept);
  EXPECT_GE(blocks, 8u);  // 4 KiB doubling to past 1 MiB
  moved.Release();
  EXPECT_EQ(moved.First(), nullptr);
  EXPECT_EQ(moved.Keep("after", " release"), "after release");
}

// A first piece larger than the pooled block: the store starts with a mapped block, which must
// go back as one (never to the pool).
TEST(HeadStore, FirstPieceLargerThanThePooledBlock) {
  for (const std::size_t size : {std::size_t{4081}, std::size_t{8192}, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    HeadStore store;
    const std::string text(size, 'x');
    EXPECT_EQ(store.Keep(text, "!"), text + "!");
    EXPECT_EQ(store.Keep("small", ""), "small");
    store.Release();
    EXPECT_EQ(store.First(), nullptr);
  }
}

}  // namespace
}  // namespace dirserve::httpconn
