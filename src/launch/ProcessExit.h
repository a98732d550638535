#pragma once

namespace qln {

// Ends the process with the status, from whichever thread calls it: first it gives back what
// the program holds on the desktop (input that remote control holds down, keycodes it mapped;
// the clipboard it put back, handed to the desktop's clipboard manager), then writes out the
// logs and ends at once, so that no static destructors run while other threads still use what
// they would destroy. The first call ends the process; a later one, on another thread, waits
// for that end.
[[noreturn]] void EndProcess(int status);

}  // namespace qln
