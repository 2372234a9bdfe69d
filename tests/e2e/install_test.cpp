// The installed tree: what `cmake --install` puts under DESTDIR and PREFIX,
// and whether the installed manual page renders cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

struct ShellResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

ShellResult RunShell(const std::string& command) {
  ShellResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.output.append(buffer, n);
  }
  int raw = ::pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One install for the whole suite, into a fresh DESTDIR with a prefix that is
// not the default, so both are seen to be honoured.
class InstalledTree : public ::testing::Test {
 protected:
  static constexpr const char* kPrefix = "/opt/dirserve-test";

  static void SetUpTestSuite() {
    destdir_ = std::make_unique<TempTree>();
    install_ = RunShell(
        "DESTDIR='" + destdir_->Root() +
        "' '" DIRSERVE_CMAKE_COMMAND "' --install '" DIRSERVE_BUILD_DIR "' --prefix " + kPrefix);
  }
  static void TearDownTestSuite() { destdir_.reset(); }

  void SetUp() override { ASSERT_EQ(install_.status, 0) << install_.output; }

  static std::string Installed(const std::string& rel) {
    return destdir_->Root() + kPrefix + "/" + rel;
  }

  static inline std::unique_ptr<TempTree> destdir_;
  static inline ShellResult install_;
};

TEST_F(InstalledTree, HoldsExactlyTheBinaryAndTheManualPage) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(destdir_->Root())) {
    if (!entry.is_directory()) {
      files.insert(std::filesystem::relative(entry.path(), destdir_->Root()).string());
    }
  }
  const std::string prefix = std::string(kPrefix).substr(1);
  EXPECT_EQ(files, (std::set<std::string>{prefix + "/bin/dirserve",
                                          prefix + "/share/man/man1/dirserve.1.gz"}));

  struct stat st {};
  ASSERT_EQ(::stat(Installed("bin/dirserve").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(ReadFile(Installed("bin/dirserve")) == ReadFile(DIRSERVE_BINARY))
      << "the installed binary is not the one just built";
}

TEST_F(InstalledTree, ManualPageRendersWithoutWarnings) {
  if (RunShell("command -v groff").status != 0) {
    GTEST_SKIP() << "groff is not installed (scripts/bootstrap.sh installs it)";
  }
  const std::string page = Installed("share/man/man1/dirserve.1.gz");
  ShellResult unpacked = RunShell("gzip -t '" + page + "'");
  ASSERT_EQ(unpacked.status, 0) << "not a valid gzip file: " << unpacked.output;

  // -ww enables every warning; -z renders without printing the page, so all
  // that remains is what groff complains about.
  ShellResult rendered = RunShell("gzip -dc '" + page + "' | groff -man -Tutf8 -ww -z");
  EXPECT_EQ(rendered.status, 0);
  EXPECT_EQ(rendered.output, "");

  // The page must say something, not render to an empty sheet.
  ShellResult text = RunShell("gzip -dc '" + page + "' | groff -man -Tascii -P-cbou");
  EXPECT_NE(text.output.find("dirserve - publish one directory"), std::string::npos)
      << text.output.substr(0, 400);
}

}  // namespace
}  // namespace dirserve::testing
