// Windows: the Win32 layer (GDI, low-level hooks, SendInput, layered windows, the registry,
// WinHTTP and SSPI), linked into the program. The clipboard outlives its owner here: no
// clipboard manager.
#include "platform/Platform.h"

#include "platform/windows/JnaWindowsManager.h"
#include "platform/windows/JnaWindowsRegistry.h"
#include "platform/windows/NtlmContextWindows.h"
#include "platform/windows/WinGlobalScreen.h"
#include "platform/windows/WinHttpProxySelector.h"
#include "platform/windows/WinInputSynthesis.h"
#include "platform/windows/WinPointerWindows.h"
#include "platform/windows/WinScreens.h"
#include "tools/JnaLibraryLocator.h"

namespace qln {
namespace {

class WindowsPlatform final : public IPlatform {
 public:
  // The native layer is compiled in: loading this platform is what makes it available.
  WindowsPlatform() { JnaLibraryLocator::Locate(); }

  std::shared_ptr<IScreens> Screens() override {
    static const auto screens = std::make_shared<WinScreens>();
    return screens;
  }
  std::shared_ptr<IGlobalScreen> GlobalScreen() override {
    static const auto hook = std::make_shared<WinGlobalScreen>();
    return hook;
  }
  std::unique_ptr<IInputSynthesis> CreateInputSynthesis() override {
    return std::make_unique<WinInputSynthesis>();
  }
  std::shared_ptr<IPointerWindowFactory> PointerWindows() override {
    static const auto windows = std::make_shared<WinPointerWindows>();
    return windows;
  }
  std::shared_ptr<IClipboardManager> ClipboardManager() override { return nullptr; }
  std::shared_ptr<IRegistry> CreateCurrentUserRegistry() override {
    return std::make_shared<JnaWindowsRegistry>();
  }
  std::shared_ptr<ISystemProxySelector> CreateSystemProxySelector() override {
    return std::make_shared<WinHttpProxySelector>();
  }
  std::unique_ptr<INtlmContext> CreateNtlmContext() override { return CreateWindowsNtlmContext(); }
  std::shared_ptr<IWindowTools> WindowTools() override {
    static const auto tools = std::make_shared<WinWindowTools>();
    return tools;
  }
};

}  // namespace

IPlatform& CurrentPlatform() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace qln
