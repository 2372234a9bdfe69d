/*
 * Pins down how a command line turns into settings, and which text and exit status come back when
 * the program is not to start. Parse puts a program name in front of each row's arguments, so the
 * tables hold only what follows it. Outcomes fall into three kinds: start with settings and
 * nothing for stderr, the option list with status 0, or usage text with status 2. The QuotedForm
 * table stands apart from parsing, but the rejected boolean values show the same escaping inside
 * their messages.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/option_list.h"

namespace dirserve {
namespace {

using dirserve::testing::kOptionList;

// Takes the arguments by value, so the inserted name does not reach the table row, which is
// printed when a check fails. The usage text expected further down relies on this very name.
CommandLineOutcome Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "./server");
  return ParseCommandLine(args);
}

// Rows that leave an option out expect its default, :8000 or ./, and a repeated option keeps its
// last value. A value is split off at the first equals sign only, so -b=a=b gives a=b. An empty
// argument counts as a non-option: after it, -x is not looked at and so not rejected.
TEST(ParseCommandLine, StartsWithTheSettingsItRead) {
  struct Case {
    std::vector<std::string> args;
    std::string bind;
    std::string path;
  } cases[] = {
      {{}, ":8000", "./"},
      {{"-b", ":9000", "-f", "/srv"}, ":9000", "/srv"},
      {{"--b=:1", "--f", "x"}, ":1", "x"},
      {{"-b", "-f"}, "-f", "./"},  // a text option takes the next argument whatever it holds
      {{"-b="}, "", "./"},
      {{"-b=a=b"}, "a=b", "./"},
      {{"-b", ":1", "-b", ":2"}, ":2", "./"},
      {{"-h=false"}, ":8000", "./"},
      {{"-h=0", "-h=F"}, ":8000", "./"},
      {{"-h", "-h=False"}, ":8000", "./"},
      {{"extra", "-h"}, ":8000", "./"},  // parsing ends at the first non-option
      {{"--", "-h"}, ":8000", "./"},
      {{"-", "-h"}, ":8000", "./"},
      {{"-b", ":1", "", "-x"}, ":1", "./"},
      {{"-f", ""}, ":8000", ""},
  };
  for (const Case& c : cases) {
    const CommandLineOutcome out = Parse(c.args);
    ASSERT_TRUE(out.start) << ::testing::PrintToString(c.args) << "\n" << out.to_stderr;
    EXPECT_EQ(out.to_stderr, "") << ::testing::PrintToString(c.args);
    // Holds for two reasons: the value was false, as in -h=F, or parsing had ended before -h, as
    // after extra or a lone dash.
    EXPECT_FALSE(out.settings.ShowHelp);
    EXPECT_EQ(out.settings.BindAddr, c.bind) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out.settings.PathToServe, c.path) << ::testing::PrintToString(c.args);
  }
}

// A boolean takes a value only after an equals sign. In -h false, the word false is therefore the
// first non-option, and help stays on. The row that sets -b to :9000 still expects the unchanged
// list, so the defaults shown are not the values just parsed.
TEST(ParseCommandLine, HelpPrintsTheOptionListWithRecordedDefaults) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-h"},
                                                                {"--h"},
                                                                {"-h", "false"},
                                                                {"-b", ":9000", "-h"},
                                                                {"-h=1"},
                                                                {"-h=TRUE"},
                                                                {"-h=t", "-f", "/x"}}) {
    const CommandLineOutcome out = Parse(args);
    EXPECT_FALSE(out.start) << ::testing::PrintToString(args);
    EXPECT_EQ(out.exit_status, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(out.to_stderr, kOptionList) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(OptionList(), kOptionList);
}

// Help is acted on only once parsing has ended without a rejection, so -h followed by -x gives
// status 2, not 0. Unknown options are named with a single dash however they were written (--x=1
// reports -x), while bad syntax repeats the whole argument. The undefined -help gets the usage
// text without a message.
TEST(ParseCommandLine, RejectionsPrintMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: usage text alone
  } cases[] = {
      {{"-help"}, ""},
      {{"--help"}, ""},
      {{"-help=1"}, ""},
      {{"-help="}, ""},
      {{"-h", "-help"}, ""},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-H"}, "flag provided but not defined: -H"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-bind", ":1"}, "flag provided but not defined: -bind"},
      {{"-h", "-x"}, "flag provided but not defined: -x"},
      {{"-x", "-y"}, "flag provided but not defined: -x"},  // the first rejection ends parsing
      {{"---b"}, "bad flag syntax: ---b"},
      {{"-=b"}, "bad flag syntax: -=b"},
      {{"--=b"}, "bad flag syntax: --=b"},
      {{"-="}, "bad flag syntax: -="},
      {{"-b"}, "flag needs an argument: -b"},
      {{"-f", "x", "--f"}, "flag needs an argument: -f"},
      {{"-h=yes"},
       "invalid boolean value \"yes\" for -h: parse bool: parsing \"yes\": invalid syntax"},
      {{"-h="}, "invalid boolean value \"\" for -h: parse bool: parsing \"\": invalid syntax"},
      {{"-h=tRUE"},
       "invalid boolean value \"tRUE\" for -h: parse bool: parsing \"tRUE\": invalid syntax"},
      {{"-h=\n\xff"},
       "invalid boolean value \"\\n\\xff\" for -h: parse bool: parsing \"\\n\\xff\": invalid "
       "syntax"},
  };
  for (const Case& c : cases) {
    const CommandLineOutcome out = Parse(c.args);
    EXPECT_FALSE(out.start) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out.exit_status, 2) << ::testing::PrintToString(c.args);
    const std::string usage = "Usage of ./server:\n" + kOptionList;
    EXPECT_EQ(out.to_stderr, c.message.empty() ? usage : c.message + "\n" + usage)
        << ::testing::PrintToString(c.args);
  }
}

// The name is the first argument exactly as given, directories included.
TEST(ParseCommandLine, UsageNamesTheProgramAsInvoked) {
  EXPECT_EQ(ParseCommandLine({"/usr/local/bin/dirserve", "-help"}).to_stderr,
            "Usage of /usr/local/bin/dirserve:\n" + kOptionList);
  // Without an argument vector there is no name as invoked.
  const CommandLineOutcome empty = ParseCommandLine({});
  // An empty vector is no error: parsing finds nothing to read and starts with the defaults.
  EXPECT_TRUE(empty.start);
  EXPECT_EQ(empty.settings.BindAddr, ":8000");
}

TEST(QuotedForm, EscapesWhatIsNotPrintable) {
  struct Case {
    // The row that begins with a zero byte passes its length, because building a string from the
    // bare literal would stop at that byte.
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {":8000", R"(":8000")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\u007f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xcc\x81", "\"\xcc\x81\""},                  // U+0301, a mark
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space: not the ASCII space
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xc2\xad", R"("\u00ad")"},                   // soft hyphen, a format character
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xef\xbf\xbf", R"("\uffff")"},               // noncharacter
      {"\xcd\xb8", R"("\u0378")"},                   // unassigned
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag (format)
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},       // last code point, unassigned
      {"\xf0\x9f\x80\x80", "\"\xf0\x9f\x80\x80\""},  // U+1F000, a symbol
      {"\xff", R"("\xff")"},
      {"\x80x", R"("\x80x")"},
      {"\xc3", R"("\xc3")"},          // truncated
      {"\xe2\x82", R"("\xe2\x82")"},  // truncated
      {"\xe2\x28\xa1", R"("\xe2(\xa1")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuotedForm(c.in), c.out) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace dirserve
