#include "staticsite/document_root.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace dirserve::staticsite {
namespace {

using dirserve::testing::TempTree;

TEST(DocumentRoot, FileSystemPathMapping) {
  struct Case {
    const char* root;
    const char* name;
    const char* fs_path;
  } cases[] = {
      {"./", "/", "."},
      {"./", "/a/b", "a/b"},
      {"", "/a", "a"},
      {"", "/", "."},
      {"/srv/site", "/a", "/srv/site/a"},
      {"/srv/site/", "/", "/srv/site"},
      {"../site", "/a", "../site/a"},
      {"..", "/a", "../a"},
      {"/", "/a", "/a"},
      {"/", "/", "/"},
      {"a/../../b/./", "/c", "../b/c"},
      // Names that are not clean are cleaned as rooted paths first.
      {"/srv/site", "/../../etc/passwd", "/srv/site/etc/passwd"},
      {"/srv/site", "a/../..", "/srv/site"},
      {"./", "/docs/", "docs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DocumentRoot(c.root).FileSystemPath(c.name), c.fs_path) << c.root << " + " << c.name;
  }
}

TEST(ClassifyErrno, OneTable) {
  EXPECT_EQ(ClassifyErrno(ENOENT), OpenFailureClass::kNotFound);
  EXPECT_EQ(ClassifyErrno(EACCES), OpenFailureClass::kForbidden);
  EXPECT_EQ(ClassifyErrno(EPERM), OpenFailureClass::kForbidden);
  for (int e : {ENOTDIR, ELOOP, ENXIO, EMFILE, ENAMETOOLONG, EIO}) {
    EXPECT_EQ(ClassifyErrno(e), OpenFailureClass::kOther) << e;
  }
  EXPECT_EQ(ReplyForFailure(OpenFailureClass::kNotFound).status, 404);
  EXPECT_EQ(ReplyForFailure(OpenFailureClass::kForbidden).text, "403 Forbidden");
  EXPECT_EQ(ReplyForFailure(OpenFailureClass::kOther).text, "500 Internal Server Error");
}

// A tree with the kinds of entry that fail differently.
class OpenUnderRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.MakeDir("docs");
    tree_.WriteFile("notes.txt", "notes");
    tree_.Symlink("loop", "loop");
    tree_.Symlink("docs", "linkdir");
    ASSERT_TRUE(tree_.MakeSocket("sock"));
  }

  TempTree tree_;
};

TEST_F(OpenUnderRootTest, FailureClasses) {
  const DocumentRoot root(tree_.Root());
  struct Case {
    std::string name;
    OpenFailureClass want;
  } cases[] = {
      {"/missing.txt", OpenFailureClass::kNotFound},             // ENOENT
      {"/missing/deeper", OpenFailureClass::kNotFound},          // ENOENT
      {"/notes.txt/more", OpenFailureClass::kNotFound},          // ENOTDIR, walk meets a file
      {"/loop", OpenFailureClass::kOther},                       // ELOOP, walk's query fails
      {"/sock", OpenFailureClass::kNotFound},                    // ENXIO, not a directory
      {"/" + std::string(4000, 'a'), OpenFailureClass::kOther},  // ENAMETOOLONG
      {std::string("/notes.txt\0.html", 16), OpenFailureClass::kOther},  // NUL in the segment
      {std::string("/notes.txt/\0", 12), OpenFailureClass::kNotFound},   // a file before it
  };
  for (const auto& c : cases) {
    const OpenResult r = root.OpenUnderRoot(c.name);
    EXPECT_FALSE(r.Opened()) << c.name.size();
    EXPECT_EQ(r.failure, c.want) << c.name.substr(0, 40);
  }
}

// With every descriptor taken the open fails with EMFILE and the walk decides:
// an existing non-directory is not found, a directory or a missing name other.
TEST_F(OpenUnderRootTest, WithoutFreeDescriptorsTheWalkDecides) {
  const DocumentRoot root(tree_.Root());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  int fill_error = 0;
  while (held.size() < 64) {  // the limit ends the loop sooner
    const int fd = ::dup(2);
    if (fd < 0) {
      fill_error = errno;
      break;
    }
    held.push_back(fd);
  }
  struct Case {
    const char* name;
    OpenFailureClass want;
  } cases[] = {
      {"/notes.txt", OpenFailureClass::kNotFound},
      {"/docs", OpenFailureClass::kOther},
      {"/missing.txt", OpenFailureClass::kOther},
  };
  std::vector<std::pair<bool, OpenFailureClass>> got;
  for (const auto& c : cases) {
    const OpenResult r = root.OpenUnderRoot(c.name);
    got.emplace_back(r.Opened(), r.failure);
  }
  for (const int fd : held) {
    ::close(fd);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(fill_error, EMFILE);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_FALSE(got[i].first) << cases[i].name;
    EXPECT_EQ(got[i].second, cases[i].want) << cases[i].name;
  }
}

TEST_F(OpenUnderRootTest, WalkCoversTheRootItself) {
  // A root that is a file: everything below it is not found.
  EXPECT_EQ(DocumentRoot(tree_.Path("notes.txt")).OpenUnderRoot("/x").failure,
            OpenFailureClass::kNotFound);
  // A root below a link loop: the walk's query fails on the root's segment.
  EXPECT_EQ(DocumentRoot(tree_.Path("loop/x")).OpenUnderRoot("/y").failure,
            OpenFailureClass::kOther);
  EXPECT_EQ(ParentWalkClass(tree_.Path("docs")), OpenFailureClass::kOther);
}

TEST_F(OpenUnderRootTest, StatusOfOpenedFiles) {
  tree_.SetMtime("docs", 1'700'000'000, 123'456'789);
  const DocumentRoot root(tree_.Root());
  const OpenResult file = root.OpenUnderRoot("/notes.txt");
  ASSERT_TRUE(file.Opened());
  EXPECT_EQ(file.fs_path, tree_.Path("notes.txt"));
  const StatusResult fs = FileStatusOf(file.fd.Get(), file.fs_path);
  EXPECT_EQ(fs.error, 0);
  EXPECT_EQ(fs.status.name, "notes.txt");
  EXPECT_EQ(fs.status.size, 5);
  EXPECT_FALSE(fs.status.is_directory);
  EXPECT_NE(::fcntl(file.fd.Get(), F_GETFD) & FD_CLOEXEC, 0);

  // The status describes the link's target, the name is the link's own.
  const OpenResult link = root.OpenUnderRoot("/linkdir");
  ASSERT_TRUE(link.Opened());
  const StatusResult ls = FileStatusOf(link.fd.Get(), link.fs_path);
  EXPECT_EQ(ls.status.name, "linkdir");
  EXPECT_TRUE(ls.status.is_directory);
  EXPECT_EQ(ls.status.mtime.sec, 1'700'000'000);
  EXPECT_EQ(ls.status.mtime.nsec, 123'456'789);
}

TEST_F(OpenUnderRootTest, FifoOpensAtOnceAndIsSpecial) {
  ASSERT_EQ(::mkfifo(tree_.Path("fifo").c_str(), 0644), 0);
  const OpenResult r = DocumentRoot(tree_.Root()).OpenUnderRoot("/fifo");  // must not block
  ASSERT_TRUE(r.Opened());
  const StatusResult s = FileStatusOf(r.fd.Get(), r.fs_path);
  EXPECT_TRUE(IsSpecialFile(s.status.mode));
  EXPECT_FALSE(IsSpecialFile(S_IFREG | 0644));
  EXPECT_FALSE(IsSpecialFile(S_IFDIR | 0755));
  EXPECT_TRUE(IsSpecialFile(S_IFCHR | 0666));
}

}  // namespace
}  // namespace dirserve::staticsite
