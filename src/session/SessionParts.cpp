// The session's parts in the program: the connection to the media server, the capture with the
// sharer's input reporting, remote control, the laser pointer, the toolbar and the warning
// boxes.
#include <QLocale>

#include "capture/CaptureGeometry.h"
#include "capture/CaptureManager.h"
#include "capture/CaptureNative.h"
#include "logger/QlnLogger.h"
#include "net/NetConnection.h"
#include "platform/IPointerWindow.h"
#include "platform/Platform.h"
#include "rd/Rdc.h"
#include "rd/Rdp.h"
#include "session/ISessionParts.h"
#include "settings/IProxyDiscovery.h"
#include "tools/JnaLibraryLocator.h"
#include "ui/GuiClipboard.h"
#include "ui/MainWindow.h"
#include "ui/MessageWindow.h"

namespace qln {
namespace {

// The sharer's own input; on macOS the hook waits for the first handover.
std::function<std::shared_ptr<ICaptureNative>(ICaptureMouseListener&)> NativeInput(
    bool isMac, std::shared_ptr<const ICaptureGeometry> geometry) {
  return [isMac, geometry](ICaptureMouseListener& listener) {
    CaptureNativeEnvironment environment;
    environment.isMac = isMac;
    environment.geometry = geometry;
    return CaptureNative::Create(listener, std::move(environment));
  };
}

// CaptureManager calls its listeners by reference from its own threads: this holder keeps them
// alive for as long as the manager exists (declared first, so destroyed after it).
class ListenerHoldingCapture final : public ICaptureManager {
 public:
  ListenerHoldingCapture(bool isMac, std::shared_ptr<qln::CaptureGeometry> geometry,
                         std::shared_ptr<ICaptureScreenListener> screenListener,
                         std::shared_ptr<ICaptureMouseListener> mouseListener)
      : screenListener_(std::move(screenListener)),
        mouseListener_(std::move(mouseListener)),
        manager_(*screenListener_, *mouseListener_, Writing(geometry),
                 NativeInput(isMac, geometry)) {}

  void StartCapture() override { manager_.StartCapture(); }
  void StopCapture() override { manager_.StopCapture(); }
  void Pause() override { manager_.Pause(); }
  void UnPause() override { manager_.UnPause(); }
  void OnChangeSettings(eSharingQuality quality, int screenIndex) override {
    manager_.OnChangeSettings(quality, screenIndex);
  }
  void NotifyCaptureScreen() override { manager_.NotifyCaptureScreen(); }
  std::shared_ptr<ICaptureNative> GetCaptureNative() override {
    return manager_.GetCaptureNative();
  }

 private:
  static CaptureEnvironment Writing(std::shared_ptr<qln::CaptureGeometry> geometry) {
    CaptureEnvironment environment;
    environment.geometry = std::move(geometry);
    return environment;
  }

  std::shared_ptr<ICaptureScreenListener> screenListener_;
  std::shared_ptr<ICaptureMouseListener> mouseListener_;
  CaptureManager manager_;
};

class ProgramParts final : public ISessionParts {
 public:
  ProgramParts(std::shared_ptr<ISessionPlatform> platform, std::shared_ptr<ITimerService> timers)
      : messages_(CurrentPlatform().Screens(),
                  [platform](int status) { platform->ExitProcess(status); }),
        timers_(std::move(timers)) {}

  std::shared_ptr<INetConnection> CreateNetConnection(
      std::shared_ptr<const Options> options,
      std::shared_ptr<INetConnectionListener> listener) override {
    return NetConnection::Create(*options, listener,
                                 {rtmp::DefaultClientFactory(), timers_, geometry_});
  }
  std::shared_ptr<ICaptureManager> CreateCaptureManager(
      std::shared_ptr<const Options> options,
      std::shared_ptr<ICaptureScreenListener> screenListener,
      std::shared_ptr<ICaptureMouseListener> mouseListener) override {
    return std::make_shared<ListenerHoldingCapture>(options && options->IsMac(), geometry_,
                                                    std::move(screenListener),
                                                    std::move(mouseListener));
  }
  const ICaptureGeometry& CaptureGeometry() override { return *geometry_; }

  std::shared_ptr<IMainWindow> CreateMainWindow(
      std::shared_ptr<const Options> options,
      std::shared_ptr<IMainWindowListener> listener) override {
    return MainWindow::Create(std::move(listener), std::move(options),
                              {CurrentPlatform().Screens(), geometry_,
                               std::make_shared<SteadyClock>()});
  }
  std::shared_ptr<IRdc> CreateRdc() override {
    RdcEnvironment environment;
    environment.clipboard = std::make_shared<GuiClipboard>();
    environment.sharedScreen = SharedScreen();
    return std::make_shared<Rdc>(std::move(environment));
  }
  std::shared_ptr<IRdp> CreateRdp(std::shared_ptr<const Options> options) override {
    // On Linux the window is destroyed at every hide and built again at every show.
    const bool destroyOnHide = options && options->IsLinux();
    return std::make_shared<Rdp>(
        std::make_unique<RdpPointer>(CurrentPlatform().PointerWindows(), destroyOnHide),
        SharedScreen());
  }
  IMessageWindow& MessageWindow() override { return messages_; }

 private:
  // The captured screen as capture has it at each call: it follows screen switches.
  std::function<ScreenRect()> SharedScreen() const {
    return [geometry = geometry_] {
      return ScreenRect{geometry->screenX(), geometry->screenY(), geometry->screenWidth(),
                        geometry->screenHeight()};
    };
  }

  MessageBoxes messages_;
  // The connection's keep-alive timer.
  std::shared_ptr<ITimerService> timers_;
  // The captured screen: capture writes it, every other part reads it.
  std::shared_ptr<qln::CaptureGeometry> geometry_ = std::make_shared<qln::CaptureGeometry>();
};

class Platform final : public ISessionPlatform {
 public:
  explicit Platform(std::function<void(int)> exitProcess) : exitProcess_(std::move(exitProcess)) {}
  void LocateNativeAccess() override { JnaLibraryLocator::Locate(); }
  void InitProxy() override { GetProxyDiscovery()->initProxy(); }
  void SetDockIconImage(const std::string&) override {}
  void SetForegroundWindow(const std::string& title) override {
    if (const auto tools = CurrentPlatform().WindowTools()) tools->SetForegroundWindow(title);
  }
  std::string SystemLanguage() override {
    return QLocale::languageToCode(QLocale::system().language()).toStdString();
  }
  void ExitProcess(int status) override { exitProcess_(status); }

 private:
  std::function<void(int)> exitProcess_;
};

}  // namespace

std::shared_ptr<ISessionParts> MakeSessionParts(std::shared_ptr<ISessionPlatform> platform,
                                                std::shared_ptr<ITimerService> timers) {
  return std::make_shared<ProgramParts>(std::move(platform), std::move(timers));
}

std::shared_ptr<ISessionPlatform> MakeSessionPlatform(std::function<void(int)> exitProcess) {
  return std::make_shared<Platform>(std::move(exitProcess));
}

}  // namespace qln
