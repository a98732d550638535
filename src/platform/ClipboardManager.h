#pragma once
// The desktop's clipboard manager, which keeps a copy of the clipboard when its owner ends. On
// X11 the clipboard's content lives in the program that owns it and goes with it, unless that
// program hands it over first (the CLIPBOARD_MANAGER selection's SAVE_TARGETS request, as Qt
// does when its application object goes); elsewhere the clipboard outlives its owner.
#include <chrono>
#include <functional>

namespace qln {

// Asks the manager to save what the clipboard holds, and returns once it has (true), refused
// (false), or when `limit` has passed (false); false at once without a manager. The clipboard's
// owner answers the manager's requests meanwhile; `serve` runs between the waits, so that an
// owner waiting on its own thread can answer. Where the clipboard outlives its owner: true.
bool SaveClipboardWithManager(std::chrono::milliseconds limit,
                              const std::function<void()>& serve);

}  // namespace qln
