// The installed tree: what `cmake --install` puts under DESTDIR and PREFIX,
// whether the installed manual page renders cleanly, and the Debian documents
// and systemd files that go with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "support/shell_command.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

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

TEST_F(InstalledTree, HoldsExactlyTheBinaryItsDocumentsAndTheUnit) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(destdir_->Root())) {
    if (!entry.is_directory()) {
      files.insert(std::filesystem::relative(entry.path(), destdir_->Root()).string());
    }
  }
  const std::string prefix = std::string(kPrefix).substr(1);
  // The options file sits at its fixed path, outside the prefix.
  EXPECT_EQ(files, (std::set<std::string>{
                       prefix + "/bin/dirserve", prefix + "/share/man/man1/dirserve.1.gz",
                       prefix + "/share/doc/dirserve/copyright",
                       prefix + "/share/doc/dirserve/changelog.gz",
                       prefix + "/lib/systemd/system/dirserve@.service", "etc/default/dirserve"}));

  struct stat st {};
  ASSERT_EQ(::stat(Installed("bin/dirserve").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(ReadFile(Installed("bin/dirserve")) == ReadFile(DIRSERVE_BINARY))
      << "the installed binary is not the one just built";
}

TEST_F(InstalledTree, ManualPageRendersWithoutWarnings) {
  if (!HaveProgram("groff")) {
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

TEST_F(InstalledTree, DebianDocumentsAreInTheirFormats) {
  const std::string copyright = ReadFile(Installed("share/doc/dirserve/copyright"));
  EXPECT_TRUE(copyright.starts_with(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
      << copyright.substr(0, 200);
  EXPECT_NE(copyright.find("\nCopyright: 2026 the dirserve developers\nLicense: Expat\n"),
            std::string::npos);

  const ShellResult changelog =
      RunShell("gzip -dc '" + Installed("share/doc/dirserve/changelog.gz") + "'");
  ASSERT_EQ(changelog.status, 0) << changelog.output;
  EXPECT_TRUE(changelog.output.starts_with("dirserve (0.1.0) unstable; urgency=medium\n"))
      << changelog.output.substr(0, 200);
  if (HaveProgram("dpkg-parsechangelog")) {
    const ShellResult parsed =
        RunShell("gzip -dc '" + Installed("share/doc/dirserve/changelog.gz") +
                 "' | dpkg-parsechangelog -l - -S Version");
    EXPECT_EQ(parsed.status, 0) << parsed.output;
    EXPECT_EQ(parsed.output, "0.1.0\n");
  }
}

TEST_F(InstalledTree, UnitReadsTheOptionsFileThatIsInstalled) {
  const std::string unit = ReadFile(Installed("lib/systemd/system/dirserve@.service"));
  EXPECT_NE(unit.find("\nEnvironmentFile=-/etc/default/dirserve\n"), std::string::npos);
  EXPECT_NE(unit.find("\nExecStart=dirserve -f %f $DIRSERVE_OPTS\n"), std::string::npos);
  EXPECT_NE(unit.find("\nBindReadOnlyPaths=%f\n"), std::string::npos);
  const std::string defaults = ReadFile(destdir_->Root() + "/etc/default/dirserve");
  EXPECT_NE(defaults.find("\nDIRSERVE_OPTS=\"-b :8000\"\n"), std::string::npos) << defaults;
}

}  // namespace
}  // namespace dirserve::testing
