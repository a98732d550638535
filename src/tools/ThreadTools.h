#pragma once
// Small helpers for the program's worker threads.
#include <string>
#include <thread>

namespace qln {

// Names the calling thread as the log shows it (at most 15 characters reach the system).
void SetCurrentThreadName(const std::string& name);

// Joins a worker, unless the caller is that worker itself (a listener that stops its own
// caller): then the thread is detached and must hold its own reference to what it uses.
void JoinOrDetachIfSelf(std::thread& thread);

}  // namespace qln
