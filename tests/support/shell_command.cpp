// Running a shell command line from a test and finding programs on PATH.
#include "support/shell_command.h"

#include <sys/wait.h>

#include <cstdio>

namespace dirserve::testing {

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
  const int raw = ::pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

bool HaveProgram(const std::string& program) {
  return RunShell("command -v '" + program + "' >/dev/null").status == 0;
}

}  // namespace dirserve::testing
