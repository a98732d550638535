#include "platform/IScreens.h"

#if defined(__linux__)
#include "platform/linux/XcbScreens.h"
#elif defined(_WIN32)
#include "platform/windows/WinScreens.h"
#endif

namespace qln {

std::shared_ptr<IScreens> PlatformScreens() {
#if defined(__linux__)
  // The X display named by $DISPLAY; connecting waits for the first use.
  static const std::shared_ptr<IScreens> screens = std::make_shared<XcbScreens>();
#elif defined(_WIN32)
  static const std::shared_ptr<IScreens> screens = std::make_shared<WinScreens>();
#else
#error "no screen source for this platform yet"
#endif
  return screens;
}

}  // namespace qln
