#pragma once
// A platform with nothing in it: every factory gives nullptr. Tests use it where the code under
// test must do without the desktop, and as a base for fakes that provide some parts only.
#include "platform/Platform.h"

namespace qln {

class NullPlatform : public IPlatform {
 public:
  std::shared_ptr<IScreens> Screens() override { return nullptr; }
  std::shared_ptr<IGlobalScreen> GlobalScreen() override { return nullptr; }
  std::unique_ptr<IInputSynthesis> CreateInputSynthesis() override { return nullptr; }
  std::shared_ptr<IPointerWindowFactory> PointerWindows() override { return nullptr; }
  std::shared_ptr<IClipboardManager> ClipboardManager() override { return nullptr; }
  std::shared_ptr<IRegistry> CreateCurrentUserRegistry() override { return nullptr; }
  std::shared_ptr<ISystemProxySelector> CreateSystemProxySelector() override { return nullptr; }
  std::unique_ptr<INtlmContext> CreateNtlmContext() override { return nullptr; }
  std::shared_ptr<IWindowTools> WindowTools() override { return nullptr; }
};

}  // namespace qln
