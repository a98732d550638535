#pragma once
// Thread names as the log shows them: each worker names itself when it starts.
#include <string>
#include <string_view>

namespace qln {

// Names the calling thread for the log (and, cut to 15 bytes, for the debugger).
void SetCurrentThreadName(std::string_view name);
// The name given to the calling thread, else "Thread-" and the system's thread id.
const std::string& CurrentThreadName();

}  // namespace qln
