#include "platform/IPointerWindow.h"

#include <stdexcept>

#if defined(__linux__)
#include "platform/linux/XcbPointerWindows.h"
#elif defined(_WIN32)
#include "platform/windows/WinPointerWindows.h"
#elif defined(__APPLE__)
#include "platform/macos/MacPointerWindows.h"
#endif

namespace qln {
namespace {

#if !defined(__linux__) && !defined(_WIN32) && !defined(__APPLE__)
// A platform whose pointer window is not written yet: building one fails, which the pointer
// manager logs; the sharing goes on without the dot.
class NoPointerWindows final : public IPointerWindowFactory {
 public:
  std::unique_ptr<IPointerWindow> CreateWindow(const ArgbImage&) override {
    throw std::runtime_error("No pointer window on this platform");
  }
};
#endif

}  // namespace

std::shared_ptr<IPointerWindowFactory> PlatformPointerWindows() {
#if defined(__linux__)
  // The X display named by $DISPLAY, reached when the first window is built.
  static const std::shared_ptr<IPointerWindowFactory> windows =
      std::make_shared<XcbPointerWindows>();
#elif defined(_WIN32)
  static const std::shared_ptr<IPointerWindowFactory> windows =
      std::make_shared<WinPointerWindows>();
#elif defined(__APPLE__)
  // AppKit panels, built and driven on the main thread.
  static const std::shared_ptr<IPointerWindowFactory> windows =
      std::make_shared<MacPointerWindows>();
#else
  static const std::shared_ptr<IPointerWindowFactory> windows =
      std::make_shared<NoPointerWindows>();
#endif
  return windows;
}

}  // namespace qln
