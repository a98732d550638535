#include "platform/ClipboardManager.h"

#if defined(__linux__)
#include "platform/linux/XcbClipboardManager.h"
#endif

namespace qln {

bool SaveClipboardWithManager(std::chrono::milliseconds limit,
                              const std::function<void()>& serve) {
#if defined(__linux__)
  // The display named by $DISPLAY, the one Qt's clipboard is on.
  return XcbSaveClipboardWithManager({}, limit, serve);
#else
  (void)limit;
  (void)serve;
  return true;
#endif
}

}  // namespace qln
