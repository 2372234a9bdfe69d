// RunTogether: the start of a concurrency test, where every thread must reach
// the code under test at the same moment for a race to have a chance.
#pragma once

#include <functional>

namespace dirserve::testing {

// Runs `body(i)` for every i below `threads`, each on a thread of its own; the
// threads wait for one another before calling it. Returns once all have joined.
void RunTogether(int threads, const std::function<void(int)>& body);

}  // namespace dirserve::testing
