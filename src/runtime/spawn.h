// Spawn: starts a task on a loop with nobody awaiting it. It begins in the
// loop's next run of ready work (or at once); until it ends the loop owns it, so a loop
// that goes away with it suspended destroys it (and what it awaits).
#pragma once

#include "runtime/event_loop.h"
#include "runtime/task.h"

namespace dirserve::runtime {

// An exception the task lets escape ends the process: tasks catch what they expect.
void Spawn(EventLoop& loop, Task<void> task);
// The same, but the task begins at once, on the calling thread (which runs `loop`), and runs
// until it first waits.
void SpawnNow(EventLoop& loop, Task<void> task);

}  // namespace dirserve::runtime
