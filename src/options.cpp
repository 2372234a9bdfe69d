// Placeholder until the option parser lands: always starts with the defaults.
#include "options.h"

namespace dirserve {

CommandLineOutcome ParseCommandLine(const std::vector<std::string>& /*argv*/) {
  CommandLineOutcome out;
  out.start = true;
  return out;
}

std::string QuotedForm(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace dirserve
