#pragma once
// The desktop's clipboard manager, which keeps a copy of the clipboard when its owner ends. On
// X11 the clipboard's content lives in the program that owns it and goes with it, unless that
// program hands it over first (the CLIPBOARD_MANAGER selection's SAVE_TARGETS request, as Qt
// does when its application object goes); elsewhere the clipboard outlives its owner and the
// platform has no manager to hand it to.
#include <chrono>
#include <functional>

namespace qln {

class IClipboardManager {
 public:
  virtual ~IClipboardManager() = default;
  // Asks the manager to save what the clipboard holds, and returns once it has (true), refused
  // (false), or when `limit` has passed (false); false at once when no manager runs. The
  // clipboard's owner answers the manager's requests meanwhile; `serve` runs between the
  // waits, so that an owner waiting on its own thread can answer.
  virtual bool Save(std::chrono::milliseconds limit, const std::function<void()>& serve) = 0;
};

}  // namespace qln
