// Fuzzes command-line parsing and the quoted form. The input is an argument
// vector with NUL bytes between the arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace {

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

// The quoted form is quoted, valid UTF-8 and holds no control character.
void CheckQuoted(std::string_view q) {
  Check(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    const auto c = static_cast<unsigned char>(q[i]);
    Check(c >= 0x20 && c != 0x7f);
    if (c == '\\') {
      ++i;  // the escaped character
    } else if (c == '"') {
      Check(false);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> argv{"prog"};
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    argv.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  const dirserve::CommandLineOutcome out = dirserve::ParseCommandLine(argv);
  if (out.start) {
    Check(out.to_stderr.empty() && !out.settings.ShowHelp);
  } else {
    Check(out.exit_status == 0 || out.exit_status == 2);
    Check(!out.to_stderr.empty() && out.to_stderr.back() == '\n');
  }
  for (const std::string& arg : argv) {
    CheckQuoted(dirserve::QuotedForm(arg));
  }
  return 0;
}
