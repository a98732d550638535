#pragma once

namespace qln {

// Writes out the logs, then ends the process with the status at once, from whichever thread
// calls it: no static destructors run while other threads still use what they would destroy.
[[noreturn]] void EndProcess(int status);

}  // namespace qln
