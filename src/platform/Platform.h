#pragma once
// The platform layer's loader: everything this folder's interfaces need from the operating
// system, as one object. Each system has its folder with a Platform.cpp that builds its own
// (linux/ on xcb and libproxy, windows/ on Win32, macos/ on Quartz and AppKit); the build takes
// the folder of the target system, so exactly one of them defines CurrentPlatform().
// NullPlatform.h has one with nothing in it, for tests.
//
// Absence is said one way: a factory returns nullptr when the platform has no such thing
// (no registry off Windows, no clipboard manager off X11, ...). The callers decide what
// absence means for them.
#include <memory>

#include "platform/IClipboardManager.h"
#include "platform/IGlobalScreen.h"
#include "platform/IInputSynthesis.h"
#include "platform/INtlmContext.h"
#include "platform/IPointerWindow.h"
#include "platform/IRegistry.h"
#include "platform/IScreens.h"
#include "platform/ISystemProxy.h"
#include "platform/IWindowTools.h"

namespace qln {

// Safe from any thread. The shared parts are made on first use and live as long as the
// process; nothing reaches the desktop before a part is first used.
class IPlatform {
 public:
  virtual ~IPlatform() = default;

  // The screens, shared by capture, the orchestrator and the toolbar so that all of them
  // number the screens the same way.
  virtual std::shared_ptr<IScreens> Screens() = 0;
  // The global input hook of the whole process.
  virtual std::shared_ptr<IGlobalScreen> GlobalScreen() = 0;
  // A new input synthesis on the display the screens come from. Throws when the desktop
  // cannot be reached.
  virtual std::unique_ptr<IInputSynthesis> CreateInputSynthesis() = 0;
  // The laser pointer's windows.
  virtual std::shared_ptr<IPointerWindowFactory> PointerWindows() = 0;
  // The manager that keeps the clipboard when its owner ends; only X11 needs one.
  virtual std::shared_ptr<IClipboardManager> ClipboardManager() = 0;
  // The current user's registry (Windows).
  virtual std::shared_ptr<IRegistry> CreateCurrentUserRegistry() = 0;
  // A new reader of the system's proxy settings.
  virtual std::shared_ptr<ISystemProxySelector> CreateSystemProxySelector() = 0;
  // A new NTLM context of the logged-on user (Windows). Throws NtlmContextError when the
  // system refuses one.
  virtual std::unique_ptr<INtlmContext> CreateNtlmContext() = 0;
  // The desktop's window tools (Windows).
  virtual std::shared_ptr<IWindowTools> WindowTools() = 0;
};

// The platform of the system this program is built for, loaded by the first call.
IPlatform& CurrentPlatform();

}  // namespace qln
