#pragma once
// Small helpers for the program's worker threads.
#include <string>
#include <thread>

#include "tools/ThreadName.h"

namespace qln {

// Joins a worker, unless the caller is that worker itself (a listener that stops its own
// caller): then the thread is detached and must hold its own reference to what it uses.
void JoinOrDetachIfSelf(std::thread& thread);

}  // namespace qln
