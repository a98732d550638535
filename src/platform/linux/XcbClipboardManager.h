#pragma once
// The X11 clipboard manager protocol (freedesktop.org ClipboardManager): a ConvertSelection of
// the CLIPBOARD_MANAGER selection to the target SAVE_TARGETS makes the manager fetch every
// target of the CLIPBOARD selection from its owner and own the selection itself; it answers
// with a SelectionNotify whose property is None when it refused.
#include <string>
#include <utility>

#include "platform/IClipboardManager.h"

namespace qln {

// Each request goes through a connection and a window of its own, on the display with this
// name (empty: $DISPLAY). A display that cannot be reached gives false.
class XcbClipboardManager final : public IClipboardManager {
 public:
  explicit XcbClipboardManager(std::string displayName = {})
      : displayName_(std::move(displayName)) {}
  bool Save(std::chrono::milliseconds limit, const std::function<void()>& serve) override;

 private:
  std::string displayName_;
};

}  // namespace qln
