// The command line as the built binary answers it: the option list, the usage
// text with the program name as invoked, option errors and exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/option_list.h"
#include "support/server_process.h"

namespace dirserve::testing {
namespace {

// Runs the built server with different arguments and compares exit status, standard error and
// standard output exactly. Asking with -h exits 0 with the bare option list, while -help and
// rejected options exit 2 with a usage line ahead of that list. Standard output stays empty
// throughout.
TEST(CommandLine, HelpPrintsTheOptionListOnStandardError) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"-b", ":9000", "-h", "false"}}) {
    const RunResult r = RunDirserve(args);
    EXPECT_EQ(r.exit_status, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, kOptionList) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
  }
}

TEST(CommandLine, UsageNamesTheProgramAsInvoked) {
  RunOptions options;
  // A relative path shows that the usage line repeats the name as given, neither resolved nor cut
  // to its last part.
  options.argv0 = "./relative/server";
  for (const char* arg : {"-help", "--help", "-help=1"}) {
    const RunResult r = RunDirserve({arg}, options);
    EXPECT_EQ(r.exit_status, 2) << arg;
    EXPECT_EQ(r.err, "Usage of ./relative/server:\n" + kOptionList) << arg;
    EXPECT_EQ(r.out, "") << arg;
  }
}

TEST(CommandLine, RejectionPrintsMessageThenUsageAndExitsTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-h", "-x"}, "flag provided but not defined: -x"},
      {{"-b"}, "flag needs an argument: -b"},
      {{"---b"}, "bad flag syntax: ---b"},
      {{"-h=yes"},
       "invalid boolean value \"yes\" for -h: parse bool: parsing \"yes\": invalid syntax"},
  };
  RunOptions options;
  options.argv0 = "/opt/dirserve";
  // The first case puts -h before an unknown option and still expects the rejection, so help must
  // wait until the options after it are parsed.
  for (const Case& c : cases) {
    const RunResult r = RunDirserve(c.args, options);
    EXPECT_EQ(r.exit_status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.message + "\nUsage of /opt/dirserve:\n" + kOptionList)
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace dirserve::testing
