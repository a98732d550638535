// macOS: Quartz events and the event tap, AppKit panels. Not built here: only the Linux build
// runs in this repository. No screen source is written for macOS yet, nor a reader of the
// system's proxy configuration; the registry, the window tools and NTLM single sign-on are
// Windows' and the clipboard outlives its owner.
#include "platform/Platform.h"

#include "platform/macos/MacGlobalScreen.h"
#include "platform/macos/MacInputSynthesis.h"
#include "platform/macos/MacPointerWindows.h"

namespace qln {
namespace {

class MacPlatform final : public IPlatform {
 public:
  std::shared_ptr<IScreens> Screens() override { return nullptr; }
  std::shared_ptr<IGlobalScreen> GlobalScreen() override {
    // Nothing is asked of macOS before the first registration, the first handover of control.
    static const auto hook = std::make_shared<MacGlobalScreen>();
    return hook;
  }
  std::unique_ptr<IInputSynthesis> CreateInputSynthesis() override {
    return CreateMacInputSynthesis();
  }
  std::shared_ptr<IPointerWindowFactory> PointerWindows() override {
    // AppKit panels, built and driven on the main thread.
    static const auto windows = std::make_shared<MacPointerWindows>();
    return windows;
  }
  std::shared_ptr<IClipboardManager> ClipboardManager() override { return nullptr; }
  std::shared_ptr<IRegistry> CreateCurrentUserRegistry() override { return nullptr; }
  std::shared_ptr<ISystemProxySelector> CreateSystemProxySelector() override { return nullptr; }
  std::unique_ptr<INtlmContext> CreateNtlmContext() override { return nullptr; }
  std::shared_ptr<IWindowTools> WindowTools() override { return nullptr; }
};

}  // namespace

IPlatform& CurrentPlatform() {
  static MacPlatform platform;
  return platform;
}

}  // namespace qln
