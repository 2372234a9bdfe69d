// Reading a directory's entries: each with its own kind, every entry of a
// large directory exactly once, and the failure text.
#include "staticsite/directory_entry_reader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "staticsite/document_root.h"
#include "support/temp_tree.h"

namespace dirserve::staticsite {
namespace {

using dirserve::testing::TempTree;

TEST(DirectoryEntries, ReadsEntriesWithTheirOwnStatus) {
  TempTree tree;
  tree.MakeDir("docs");
  tree.WriteFile("notes.txt", "notes");
  // Following these links would change or break the result: the first leads to a directory, the
  // second to itself, the third to nothing.
  for (const auto& [target, link] :
       {std::pair{"docs", "linkdir"}, {"loop", "loop"}, {"nowhere", "dangling"}}) {
    tree.Symlink(target, link);
  }
  ASSERT_TRUE(tree.MakeSocket("sock"));
  // The DocumentRoot is a temporary that ends with this statement; the read below works from the
  // descriptor held in dir.
  const OpenResult dir = DocumentRoot(tree.Root()).OpenUnderRoot("/");
  ASSERT_TRUE(dir.Opened());
  DirectoryEntries read = ReadDirectoryEntries(dir.fd.Get(), dir.fs_path);
  ASSERT_EQ(read.error, "");
  // Directories return their entries in no fixed order, so they are sorted before the comparison.
  SortListingEntries(read.entries);
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& e : read.entries) {
    got.emplace_back(e.name, e.is_directory);
  }
  // Links are never directories here, dangling or not.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"dangling", false},
                                                            {"docs", true},
                                                            {"linkdir", false},
                                                            {"loop", false},
                                                            {"notes.txt", false},
                                                            {"sock", false}}));
}

// Far more records than one read of entries takes: every entry comes back exactly once.
TEST(DirectoryEntries, ReadsDirectoriesLargerThanOneBatchOfEntries) {
  TempTree tree;
  // Makes each file name 61 to 64 bytes long, so the 1500 names alone come to about 95,000 bytes.
  const std::string padding(60, 'n');
  std::set<std::string> made;
  tree.MakeDir("many");
  for (int i = 0; i < 1500; ++i) {
    const std::string name = std::to_string(i) + padding;
    tree.WriteFile("many/" + name, "");
    made.insert(name);
  }
  // The only directory among 1501 entries, so a kind attached to the wrong name shows up in the
  // loop below.
  tree.MakeDir("many/sub");
  made.insert("sub");
  const OpenResult dir = DocumentRoot(tree.Root()).OpenUnderRoot("/many");
  ASSERT_TRUE(dir.Opened());
  DirectoryEntries read = ReadDirectoryEntries(dir.fd.Get(), dir.fs_path);
  ASSERT_EQ(read.error, "");
  std::set<std::string> got;
  for (const auto& e : read.entries) {
    EXPECT_EQ(e.is_directory, e.name == "sub") << e.name;
    got.insert(e.name);
  }
  // The set would hide an entry returned twice, so the plain count is compared as well.
  EXPECT_EQ(read.entries.size(), made.size());
  EXPECT_EQ(got, made);
}

TEST(DirectoryEntries, ReadFailureText) {
  TempTree tree;
  tree.WriteFile("notes.txt", "notes");
  // Opening a regular file succeeds; the failure comes only when its entries are read, and the
  // text names the failed call without the path.
  const OpenResult file = DocumentRoot(tree.Root()).OpenUnderRoot("/notes.txt");
  ASSERT_TRUE(file.Opened());
  EXPECT_EQ(ReadDirectoryEntries(file.fd.Get(), file.fs_path).error, "readdirent: not a directory");
}

}  // namespace
}  // namespace dirserve::staticsite
