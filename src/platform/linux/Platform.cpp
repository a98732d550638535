// Linux: the X display named by $DISPLAY through xcb, the desktop's proxy settings through
// libproxy. Windows' registry, window tools and NTLM single sign-on have no counterpart here.
#include "platform/Platform.h"

#include "platform/linux/LibproxySelector.h"
#include "platform/linux/XcbClipboardManager.h"
#include "platform/linux/XcbGlobalScreen.h"
#include "platform/linux/XcbInputSynthesis.h"
#include "platform/linux/XcbPointerWindows.h"
#include "platform/linux/XcbScreens.h"

namespace qln {
namespace {

class LinuxPlatform final : public IPlatform {
 public:
  std::shared_ptr<IScreens> Screens() override {
    // Connecting waits for the first use.
    static const auto screens = std::make_shared<XcbScreens>();
    return screens;
  }
  std::shared_ptr<IGlobalScreen> GlobalScreen() override {
    // Connecting waits for the first registration.
    static const auto hook = std::make_shared<XcbGlobalScreen>();
    return hook;
  }
  std::unique_ptr<IInputSynthesis> CreateInputSynthesis() override {
    return std::make_unique<XcbInputSynthesis>();
  }
  std::shared_ptr<IPointerWindowFactory> PointerWindows() override {
    // The display is reached when the first window is built.
    static const auto windows = std::make_shared<XcbPointerWindows>();
    return windows;
  }
  std::shared_ptr<IClipboardManager> ClipboardManager() override {
    // The display Qt's clipboard is on.
    static const auto manager = std::make_shared<XcbClipboardManager>();
    return manager;
  }
  std::shared_ptr<IRegistry> CreateCurrentUserRegistry() override { return nullptr; }
  std::shared_ptr<ISystemProxySelector> CreateSystemProxySelector() override {
    return CreateLibproxySelector();
  }
  std::unique_ptr<INtlmContext> CreateNtlmContext() override { return nullptr; }
  std::shared_ptr<IWindowTools> WindowTools() override { return nullptr; }
};

}  // namespace

IPlatform& CurrentPlatform() {
  static LinuxPlatform platform;
  return platform;
}

}  // namespace qln
