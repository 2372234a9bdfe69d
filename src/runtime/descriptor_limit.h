// The descriptor limit the server runs with: the soft limit raised to the hard
// one at start, so that a login shell's default soft limit (often 1,024) does
// not cap the connections the server can hold.
#pragma once

namespace dirserve::runtime {

// Sets the soft RLIMIT_NOFILE of this process to its hard limit. When that
// fails the current limit stays, and nothing is reported.
void RaiseDescriptorLimit();

}  // namespace dirserve::runtime
