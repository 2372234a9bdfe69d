// Command-line options: the settings, the option table, parsing, the option
// list and the quoted form used in messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dirserve {

struct Settings {
  bool ShowHelp = false;
  std::string BindAddr = ":8000";
  std::string PathToServe = "./";
};

struct CommandLineOutcome {
  bool start = false;     // run the start sequence with `settings`
  int exit_status = 0;    // otherwise exit with this status...
  std::string to_stderr;  // ...after writing this to standard error
  Settings settings;
};

// argv[0] is the program name as invoked (may be absent).
CommandLineOutcome ParseCommandLine(const std::vector<std::string>& argv);

// The option list as -h prints it, always with the recorded defaults.
std::string OptionList();

// Double-quoted form with escapes (%q in messages).
std::string QuotedForm(std::string_view text);

}  // namespace dirserve
