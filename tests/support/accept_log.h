// Reading the accept back-off lines out of a server's standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dirserve::testing {

// The retry delays ("5ms", ..., "1s") of the back-off lines written so far for the listener on
// 127.0.0.1:`port`, in order. Every ServerLog line must be such a line (a test failure names any
// other); lines that are not ServerLog lines, such as a sanitizer's reports, are passed over.
std::vector<std::string> AcceptRetryDelays(const std::string& log, std::uint16_t port);

}  // namespace dirserve::testing
