// Running a shell command line from a test: its exit status and everything it
// printed, for tests that drive installed files or real client programs.
#pragma once

#include <string>

namespace dirserve::testing {

struct ShellResult {
  int status = -1;     // the exit status, -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

ShellResult RunShell(const std::string& command);

// True when `program` is found on PATH.
bool HaveProgram(const std::string& program);

}  // namespace dirserve::testing
