#pragma once
// Small helpers for the program's worker threads.
#include <string>
#include <thread>

#include "logger/ThreadName.h"

namespace qln {

// Joins a worker, unless the caller is that worker itself (a listener that stops its own
// caller, the last owner letting go on the owned thread): that thread cannot wait for itself,
// so it goes to JoinLater and must hold its own reference to what it still uses.
void JoinOrJoinLaterIfSelf(std::thread& thread);

// Hands a thread whose owner cannot wait for it now (the owner goes on the thread itself, or on
// the GUI thread, which never waits) to the process's late joiner: one thread of its own that
// joins, in order, every thread handed to it once it has ended. The process's normal end (the
// return from main, static destruction) waits for the threads handed over, bounded, so that none
// runs on over what the end destroys; a thread still running after the bound is reported on
// stderr and left to the process's end.
void JoinLater(std::thread thread);

}  // namespace qln
