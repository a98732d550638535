// Stand-ins for the session's parts until the capture, connection, remote-control and window
// subsystems exist. Each one logs what it is asked, so a run shows the session's steps.
#include <QLocale>

#include <atomic>
#include <stdexcept>

#include "ISessionParts.h"
#include "ProcessExit.h"
#include "logger/QlnLogger.h"
#include "settings/IProxyDiscovery.h"

namespace qln {
namespace {

Logger StandInLogger() {
  static const Logger logger = QlnLogger::GetLogger("SessionStandIn");
  return logger;
}

class StandInConnection final : public INetConnection {
 public:
  explicit StandInConnection(std::shared_ptr<const Options> options) : options_(std::move(options)) {}
  void Start() override {
    StandInLogger()->debug("Try to connect to {}://{}:{}/{} (no server connection in this build)",
                           options_->Protocol(), options_->Domaine(), options_->Port(),
                           options_->RoomPath());
  }
  void CallQlnAppConnected() override {}
  void ChangeScreenSize(int, int) override {}
  void Close() override {}
  bool IsConnected() const override { return false; }
  int64_t LengthPendingVideoMsg() override { return 0; }
  void OnRdcRequest(int) override {}
  void OnRdpRequest(int) override {}
  void PauseStream(int64_t, bool) override {}
  void RequestAuthorization() override {}
  void SendMouseMovedEvent(const NativeMouseMoveEvent&) override {}
  void SendMousePressedEvent(const NativeMousePressEvent&) override {}
  void SendMouseWheelMovedEvent(const NativeMouseWheelEvents&) override {}
  void SendStartEvent(int, int) override {}
  void SendStopEvent(bool) override {}
  void SendVideoMsg(const CaptureEvent&) override {}
  void StartPublish() override {}
  void UnPauseStream() override {}
  std::string ServerVersion() const override { return {}; }

 private:
  std::shared_ptr<const Options> options_;
};

class StandInWindow final : public IMainWindow {
 public:
  void StartSlideIn() override { StandInLogger()->debug("toolbar: slide-in"); }
  void CloseWindow() override { StandInLogger()->debug("toolbar: CloseWindow"); }
  void DisaledRd() override {}
  bool GetIsAnnoPause() const override { return false; }
  void HideOnClick(const NativeMousePressEvent&) override {}
  void OnAddUsers(const std::vector<UserRd>&) override {}
  void OnRemoveUser(int) override {}
  void Refresh() override {}
  void SetLabelSharing() override {}
};

class StandInCaptureNative final : public ICaptureNative {
 public:
  void run() override {}
  void Pause() override {}
  void UnPause() override {}
  void Stop() override {}
  void registerNativeListener(bool) override {}
};

class StandInCapture final : public ICaptureManager {
 public:
  void StartCapture() override { StandInLogger()->debug("capture: StartCapture"); }
  void StopCapture() override { StandInLogger()->debug("capture: StopCapture"); }
  void Pause() override {}
  void UnPause() override {}
  void OnChangeSettings(eSharingQuality, int) override {}
  void NotifyCaptureScreen() override {}
  std::shared_ptr<ICaptureNative> GetCaptureNative() override { return native_; }

 private:
  std::shared_ptr<ICaptureNative> native_ = std::make_shared<StandInCaptureNative>();
};

// Managers start paused, as the real ones do, so that a pause asks nothing of them.
template <class Interface, class EventPtr>
class StandInManager : public Interface {
 public:
  void Start() override {}
  void AddEvent(EventPtr) override {}
  bool IsPause() const override { return paused_; }
  void Pause() override { paused_ = true; }
  void UnPause() override { paused_ = false; }
  void Stop() override { paused_ = true; }

 private:
  std::atomic<bool> paused_{true};
};

class StandInRdc final : public StandInManager<IRdc, std::shared_ptr<const RdcEvent>> {};

class StandInRdp final : public StandInManager<IRdp, std::shared_ptr<const RdpEvent>> {
 public:
  void HidePointer() override {}
  void ShowPointer() override {}
};

class StandInMessageWindow final : public IMessageWindow {
 public:
  explicit StandInMessageWindow(std::shared_ptr<ISessionPlatform> platform)
      : platform_(std::move(platform)) {}
  // The start-up boxes end the process when closed; with nobody to close them, at once.
  void ShowMissingParams() override { Show("missing parameters", true); }
  void ShowDownloadExpired() override { Show("parameter download expired", true); }
  void ShowNoFmsConn() override { Show("no server connection", false); }
  void ShowPublisherNotConnectInCorvel() override { Show("publisher not connected", false); }
  void ShowSharingInProgress() override { Show("sharing already in progress", false); }

 private:
  void Show(const char* what, bool endsProcess) {
    StandInLogger()->warn("Warning box: {}", what);
    if (endsProcess) platform_->ExitProcess(0);
  }
  std::shared_ptr<ISessionPlatform> platform_;
};

// One screen, nothing known about it, until capture exists.
class StandInGeometry final : public ICaptureGeometry {
 public:
  int currenScreenDeviceIndexPending() const override { return 0; }
  int screenX() const override { return 0; }
  int screenY() const override { return 0; }
  int screenWidth() const override { return 0; }
  int screenHeight() const override { return 0; }
  ScreenRect GetRectByScreenDeviceIndex(int index) const override {
    if (index != 0) throw std::out_of_range("no screen " + std::to_string(index));
    return {};
  }
  bool isValidCoordinate(double x, double y) const override { return x == 0 && y == 0; }
};

class StandInParts final : public ISessionParts {
 public:
  explicit StandInParts(std::shared_ptr<ISessionPlatform> platform)
      : messages_(std::move(platform)) {}
  std::shared_ptr<INetConnection> CreateNetConnection(
      std::shared_ptr<const Options> options, std::shared_ptr<INetConnectionListener>) override {
    return std::make_shared<StandInConnection>(std::move(options));
  }
  std::shared_ptr<IMainWindow> CreateMainWindow(std::shared_ptr<IMainWindowListener>) override {
    return std::make_shared<StandInWindow>();
  }
  std::shared_ptr<ICaptureManager> CreateCaptureManager(
      std::shared_ptr<ICaptureScreenListener>, std::shared_ptr<ICaptureMouseListener>) override {
    return std::make_shared<StandInCapture>();
  }
  std::shared_ptr<IRdc> CreateRdc() override { return std::make_shared<StandInRdc>(); }
  std::shared_ptr<IRdp> CreateRdp() override { return std::make_shared<StandInRdp>(); }
  IMessageWindow& MessageWindow() override { return messages_; }
  const ICaptureGeometry& CaptureGeometry() override { return geometry_; }

 private:
  StandInMessageWindow messages_;
  StandInGeometry geometry_;
};

class Platform final : public ISessionPlatform {
 public:
  // The native-access layer is compiled in on Windows builds; nothing to load on this one.
  void LocateNativeAccess() override {}
  void InitProxy() override { GetProxyDiscovery()->initProxy(); }
  void SetDockIconImage(const std::string&) override {}
  void SetForegroundWindow(const std::string&) override {}
  std::string SystemLanguage() override {
    return QLocale::languageToCode(QLocale::system().language()).toStdString();
  }
  void ExitProcess(int status) override { EndProcess(status); }
};

}  // namespace

std::shared_ptr<ISessionParts> MakeStandInSessionParts(std::shared_ptr<ISessionPlatform> platform) {
  return std::make_shared<StandInParts>(std::move(platform));
}

std::shared_ptr<ISessionPlatform> MakeSessionPlatform() { return std::make_shared<Platform>(); }

}  // namespace qln
