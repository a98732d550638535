#pragma once
// The X11 clipboard manager protocol (freedesktop.org ClipboardManager): a ConvertSelection of
// the CLIPBOARD_MANAGER selection to the target SAVE_TARGETS makes the manager fetch every
// target of the CLIPBOARD selection from its owner and own the selection itself; it answers
// with a SelectionNotify whose property is None when it refused.
#include <chrono>
#include <functional>
#include <string>

namespace qln {

// See SaveClipboardWithManager; on the display with this name (empty: $DISPLAY), through a
// connection and a window of its own. A display that cannot be reached gives false.
bool XcbSaveClipboardWithManager(const std::string& displayName,
                                 std::chrono::milliseconds limit,
                                 const std::function<void()>& serve);

}  // namespace qln
