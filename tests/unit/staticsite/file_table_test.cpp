// FileTable and the worker turn that bounds it: which request may use which
// entry, what is never kept, how descriptors are held and given back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "runtime/event_loop.h"

#include "runtime/worker_turn.h"
#include "staticsite/document_root.h"
#include "staticsite/file_table.h"
#include "support/temp_tree.h"

namespace dirserve::staticsite {
namespace {

using testing::TempTree;

struct Opened {
  UniqueFd fd;
  FileStatus status;
};

Opened Open(const std::string& path) {
  Opened o;
  o.fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  EXPECT_TRUE(o.fd.Valid()) << path;
  o.status = FileStatusOf(o.fd.Get(), path).status;
  return o;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class FileTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.WriteFile("small.txt", "small bytes");
    tree.WriteFile("large.bin", std::string(FileTable::kSmallFileLimit + 1, 'L'));
    tree.MakeDir("dir");
  }
  TempTree tree;
  FileTable table;
};

// An entry serves requests read before its open began, never one read after.
TEST_F(FileTableTest, EntryServesOnlyRequestsReadBeforeItsOpen) {
  const std::string path = tree.Path("small.txt");
  Opened o = Open(path);
  const int fd = o.fd.Get();
  FileTable::Lease mine = table.Keep(path, 10, o.fd, o.status);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(o.fd.Valid());
  EXPECT_EQ(mine.Fd(), fd);
  ASSERT_TRUE(mine.Bytes());
  EXPECT_EQ(*mine.Bytes(), "small bytes");
  EXPECT_EQ(mine.Status().size, 11);

  EXPECT_TRUE(table.Find(path, 9));         // read before the open
  EXPECT_FALSE(table.Find(path, 10));       // the stamp of the open itself
  EXPECT_FALSE(table.Find(path, 11));       // read after it
  EXPECT_FALSE(table.Find(path + "x", 1));  // another path
  // Small files are shared by any number of requests at once.
  FileTable::Lease a = table.Find(path, 1);
  FileTable::Lease b = table.Find(path, 2);
  EXPECT_TRUE(a && b);
}

// Only regular files are kept; a small file that reads short is not either, and its descriptor
// stays the caller's, where the reply reads it as without the table.
TEST_F(FileTableTest, KeepsNothingButRegularFilesReadWhole) {
  ASSERT_EQ(::mkfifo(tree.Path("fifo").c_str(), 0644), 0);
  for (const std::string rel : {"dir", "fifo"}) {
    Opened o = Open(tree.Path(rel));
    EXPECT_FALSE(table.Keep(tree.Path(rel), 5, o.fd, o.status)) << rel;
    EXPECT_TRUE(o.fd.Valid()) << rel;
    EXPECT_FALSE(table.Find(tree.Path(rel), 1)) << rel;
  }
  Opened dev = Open("/dev/null");
  EXPECT_FALSE(table.Keep("/dev/null", 5, dev.fd, dev.status));

  const std::string path = tree.Path("small.txt");
  Opened o = Open(path);
  ::truncate(path.c_str(), 3);  // shorter than its status says
  EXPECT_FALSE(table.Keep(path, 5, o.fd, o.status));
  EXPECT_TRUE(o.fd.Valid());
  EXPECT_EQ(::lseek(o.fd.Get(), 0, SEEK_CUR), 0);
  EXPECT_FALSE(table.Find(path, 1));
  EXPECT_EQ(table.Held(), 0u);
}

// A large file is shared by its descriptor: one request at a time, each from the file's start.
TEST_F(FileTableTest, LargeFileServesOneRequestAtATimeFromItsStart) {
  const std::string path = tree.Path("large.bin");
  Opened o = Open(path);
  FileTable::Lease first = table.Keep(path, 10, o.fd, o.status);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first.Bytes());
  ASSERT_EQ(::lseek(first.Fd(), 100, SEEK_SET), 100);
  EXPECT_FALSE(table.Find(path, 1));  // in use
  first.Reset();
  FileTable::Lease second = table.Find(path, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(::lseek(second.Fd(), 0, SEEK_CUR), 0);
}

// Emptying closes what no request uses at once and the rest when its last lease ends; a new
// entry for a path replaces the older one the same way.
TEST_F(FileTableTest, EmptyingAndReplacingCloseOnceUnused) {
  const std::string small = tree.Path("small.txt");
  const std::string large = tree.Path("large.bin");
  Opened s = Open(small);
  Opened l = Open(large);
  const int small_fd = s.fd.Get();
  const int large_fd = l.fd.Get();
  FileTable::Lease held = table.Keep(small, 10, s.fd, s.status);
  table.Keep(large, 11, l.fd, l.status).Reset();

  Opened newer = Open(small);
  const int newer_fd = newer.fd.Get();
  FileTable::Lease replacing = table.Keep(small, 12, newer.fd, newer.status);
  ASSERT_TRUE(replacing);
  EXPECT_TRUE(IsOpen(small_fd));  // still in use
  FileTable::Lease found = table.Find(small, 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found.Fd(), newer_fd);
  found.Reset();
  replacing.Reset();
  EXPECT_EQ(table.Held(), 3u);

  EXPECT_TRUE(table.Empty());
  EXPECT_FALSE(IsOpen(large_fd));
  EXPECT_FALSE(IsOpen(newer_fd));
  EXPECT_TRUE(IsOpen(small_fd));
  EXPECT_EQ(*held.Bytes(), "small bytes");
  EXPECT_FALSE(table.Find(small, 1));
  held.Reset();
  EXPECT_FALSE(IsOpen(small_fd));
  EXPECT_EQ(table.Held(), 0u);
  EXPECT_FALSE(table.Empty());  // nothing left to close
}

TEST_F(FileTableTest, HoldsAtMostItsCapacity) {
  for (std::size_t i = 0; i <= FileTable::kCapacity; ++i) {
    const std::string rel = "f" + std::to_string(i);
    tree.WriteFile(rel, rel);
    Opened o = Open(tree.Path(rel));
    const bool kept = static_cast<bool>(table.Keep(tree.Path(rel), 10 + i, o.fd, o.status));
    EXPECT_EQ(kept, i < FileTable::kCapacity) << i;
    EXPECT_EQ(o.fd.Valid(), !kept) << i;
  }
  EXPECT_EQ(table.Held(), FileTable::kCapacity);
}

// The thread's turn: stamps in order, reads counted, and the turn's end (queued when it
// opened) empties the thread's table before the loop runs out of work.
TEST(WorkerTurn, EndOfTurnEmptiesTheThreadsTable) {
  TempTree tree;
  tree.WriteFile("a", "a");
  runtime::WorkerTurn& turn = runtime::WorkerTurn::Here();
  FileTable& table = FileTable::Here();
  for (int round = 0; round < 2; ++round) {
    std::optional<runtime::EventLoop> loop(std::in_place);
    std::optional<runtime::EventLoop::Driving> driving(std::in_place, *loop);
    const std::uint64_t read = turn.StampRead();
    EXPECT_EQ(turn.ReadsThisTurn(), 1u);
    const std::uint64_t open = turn.Stamp();
    EXPECT_LT(read, open);
    Opened o = Open(tree.Path("a"));
    const int fd = o.fd.Get();
    table.Keep(tree.Path("a"), open, o.fd, o.status).Reset();
    EXPECT_TRUE(table.Find(tree.Path("a"), read));
    if (round == 0) {
      EXPECT_EQ(loop->RunQueued(), 1u);  // the turn's end, and nothing else
      EXPECT_FALSE(IsOpen(fd));
      EXPECT_EQ(turn.ReadsThisTurn(), 0u);
    } else {
      // A loop dropped with the end unrun: the next stamp opens and queues a new turn.
      EXPECT_TRUE(turn.ReleaseDescriptors());
      EXPECT_FALSE(IsOpen(fd));
    }
    driving.reset();
    loop.reset();
  }
  runtime::EventLoop next;
  runtime::EventLoop::Driving driving(next);
  turn.Stamp();
  EXPECT_EQ(next.RunQueued(), 1u);
  EXPECT_EQ(table.Held(), 0u);
}

}  // namespace
}  // namespace dirserve::staticsite
