#pragma once
// What the orchestrator builds a session from, and the few platform services it reaches, behind
// interfaces so that every path of a session can be driven by fakes in tests.
#include <functional>
#include <memory>
#include <string>

#include "capture/ICaptureManager.h"
#include "capture/ICaptureMouseListener.h"
#include "capture/ICaptureScreenListener.h"
#include "model/ICaptureGeometry.h"
#include "net/INetConnection.h"
#include "net/INetConnectionListener.h"
#include "rd/IRdc.h"
#include "rd/IRdp.h"
#include "settings/Options.h"
#include "tools/TimerService.h"
#include "ui/IMainWindow.h"
#include "ui/IMainWindowListener.h"
#include "ui/IMessageWindow.h"

namespace qln {

class ISessionParts {
 public:
  virtual ~ISessionParts() = default;
  // The listener arguments are shared so that a part may outlive the orchestrator's hold on it.
  // Each part is given the launch's settings it is built for.
  virtual std::shared_ptr<INetConnection> CreateNetConnection(
      std::shared_ptr<const Options> options, std::shared_ptr<INetConnectionListener> listener) = 0;
  virtual std::shared_ptr<IMainWindow> CreateMainWindow(
      std::shared_ptr<const Options> options, std::shared_ptr<IMainWindowListener> listener) = 0;
  virtual std::shared_ptr<ICaptureManager> CreateCaptureManager(
      std::shared_ptr<const Options> options,
      std::shared_ptr<ICaptureScreenListener> screenListener,
      std::shared_ptr<ICaptureMouseListener> mouseListener) = 0;
  virtual std::shared_ptr<IRdc> CreateRdc() = 0;
  virtual std::shared_ptr<IRdp> CreateRdp(std::shared_ptr<const Options> options) = 0;
  virtual IMessageWindow& MessageWindow() = 0;
  virtual const ICaptureGeometry& CaptureGeometry() = 0;
};

class ISessionPlatform {
 public:
  virtual ~ISessionPlatform() = default;
  // Windows: locates and loads the native-access layer.
  virtual void LocateNativeAccess() = 0;
  // Proxy discovery; does its work once per process.
  virtual void InitProxy() = 0;
  // macOS: the dock icon from a resource path; empty clears it.
  virtual void SetDockIconImage(const std::string& resourcePath) = 0;
  // Windows: brings the window with this title to the front.
  virtual void SetForegroundWindow(const std::string& title) = 0;
  // The operating system's user-language code ("en", "fr").
  virtual std::string SystemLanguage() = 0;
  // Flushes the logs and ends the process with the status; never returns in the program.
  virtual void ExitProcess(int status) = 0;
};

// The parts of the program; the connection's keep-alive runs on timers.
std::shared_ptr<ISessionParts> MakeSessionParts(std::shared_ptr<ISessionPlatform> platform,
                                                std::shared_ptr<ITimerService> timers);
// The platform services of this build; ExitProcess ends through exitProcess, which the process
// entry owns.
std::shared_ptr<ISessionPlatform> MakeSessionPlatform(std::function<void(int)> exitProcess);

}  // namespace qln
