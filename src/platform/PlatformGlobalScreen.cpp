#include "platform/IGlobalScreen.h"

#if defined(__linux__)
#include "platform/linux/XcbGlobalScreen.h"
#elif defined(_WIN32)
#include "platform/windows/WinGlobalScreen.h"
#elif defined(__APPLE__)
#include "platform/macos/MacGlobalScreen.h"
#else
#include "platform/GlobalScreenBase.h"
#endif

namespace qln {
namespace {

#if !defined(__linux__) && !defined(_WIN32) && !defined(__APPLE__)
// A platform whose hook is not written yet: registering fails like a hook that cannot load, so
// the sharing goes on without the sharer's presses.
class NoGlobalScreen final : public GlobalScreenBase {
 public:
  void LoadLib() override { throw NativeHookException("No global input hook on this platform"); }

 protected:
  void StartHook() override { LoadLib(); }
  void StopHook() override {}
};
#endif

}  // namespace

std::shared_ptr<IGlobalScreen> PlatformGlobalScreen() {
#if defined(__linux__)
  // The X display named by $DISPLAY; connecting waits for the first registration.
  static const std::shared_ptr<IGlobalScreen> hook = std::make_shared<XcbGlobalScreen>();
#elif defined(_WIN32)
  static const std::shared_ptr<IGlobalScreen> hook = std::make_shared<WinGlobalScreen>();
#elif defined(__APPLE__)
  // Nothing is asked of macOS before the first registration, the first handover of control.
  static const std::shared_ptr<IGlobalScreen> hook = std::make_shared<MacGlobalScreen>();
#else
  static const std::shared_ptr<IGlobalScreen> hook = std::make_shared<NoGlobalScreen>();
#endif
  return hook;
}

}  // namespace qln
