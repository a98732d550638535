#include "QlnApp.h"

#include <cstdlib>
#include <filesystem>

#include "logger/LogText.h"
#include "settings/ArgumentsParser.h"
#include "settings/SecretMask.h"
#include "settings/Version.h"
#include "tools/ProcessFlags.h"
#include "ui/GuiThread.h"

namespace qln {
namespace {

struct Statics {
  std::mutex mutex;  // guards the fields below, never held while calling out
  std::shared_ptr<QlnApp> app;
  std::mutex creating;  // one creation at a time keeps the single-instance rule
};

Statics& statics() {
  static Statics s;
  return s;
}

const char* Flag(bool value) { return value ? "true" : "false"; }

// The temporary folder as the log shows it. One that is missing or not a folder only shows
// here: the log decides nothing about the sharing.
std::string TempFolderText() {
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error);
  if (!error) return Options::getTrimFolder(folder.string());
  const char* named = std::getenv("TMPDIR");
  return "none usable (TMPDIR '" + ForLog(named ? named : "") + "': " + error.message() + ")";
}

}  // namespace

// ---- process-wide instance ------------------------------------------------------------------

bool QlnApp::StartApp(Services services, std::shared_ptr<Options> options) {
  auto& s = statics();
  std::lock_guard creating(s.creating);
  if (GetApp()) return false;
  auto app = Create(std::move(services));
  app->StartQln(std::move(options));
  std::lock_guard lock(s.mutex);
  s.app = std::move(app);
  return true;
}

std::shared_ptr<QlnApp> QlnApp::GetApp() {
  auto& s = statics();
  std::lock_guard lock(s.mutex);
  return s.app;
}

void QlnApp::ClearApp() {
  auto& s = statics();
  std::lock_guard lock(s.mutex);
  s.app.reset();
}

std::shared_ptr<QlnApp> QlnApp::Create(Services services) {
  return std::shared_ptr<QlnApp>(new QlnApp(std::move(services)));
}

QlnApp::QlnApp(Services services)
    : services_(std::move(services)), log_(QlnLogger::GetLogger("QlnApp")) {}

QlnApp::~QlnApp() = default;

// ---- start ----------------------------------------------------------------------------------

void QlnApp::StartQln(std::shared_ptr<Options> options) {
  options_ = std::move(options);
  log_->debug("Start Quillon {}", Version::GetVersion());
  try {
    logSettings(*options_);
  } catch (const std::exception& e) {
    // The log must not decide whether the sharing works.
    log_->error(QlnLogger::GetStrStackTrace(e));
  }
  // Platform set-up: nothing here may keep the session from starting.
  try {
    if (options_->IsWin()) services_.platform->LocateNativeAccess();
    services_.platform->InitProxy();
    if (options_->IsMac() && !options_->IsDetectionMode() && ProcessFlags::IsPageEmbedded) {
      setOSXDockIconImage(":/UIResources/QLN_Icone.png");
    }
  } catch (const std::exception& e) {
    log_->error(QlnLogger::GetStrStackTrace(e));
  }
  auto connection = services_.parts->CreateNetConnection(options_, shared_from_this());
  {
    std::lock_guard lock(partsMutex_);
    connection_ = connection;
  }
  // Armed first: an acceptance that comes at once stops it, instead of finding nothing to
  // stop and being followed by a time-out that ends a running sharing.
  armTimerWaitConnect(kWaitConnectSuccess);
  connection->Start();
}

void QlnApp::logSettings(const Options& o) {
  // The link carries the launch's token or encrypted fields: its shape only.
  const std::string link = ArgumentsParser::EncryptedParamsReceive();
  if (!link.empty()) log_->debug("EncryptedParamsReceive {}", MaskLink(link));
  log_->debug("Domaine: '{}'", ForLog(o.Domaine()));
  log_->debug("HideRdc: '{}'", Flag(o.HideRdc()));
  log_->debug("Language: '{}'", ForLog(o.Language()));
  log_->debug("Protocol: '{}'", ForLog(o.Protocol()));
  log_->debug("Port: '{}'", ForLog(o.Port()));
  log_->debug("RoomPath: '{}'", ForLog(o.RoomPath()));
  log_->debug("StreamName: '{}'", ForLog(o.StreamName()));
  log_->debug("UserID: '{}'", ForLog(o.UserID()));
  log_->debug("Version: '{}'", ForLog(o.Version()));
  log_->debug("isConnectByProxy: '{}'", Flag(o.isConnectByProxy()));
  log_->debug("Temp folder: {}", TempFolderText());
  log_->debug("System Language: {}", services_.platform->SystemLanguage());
}

void QlnApp::setOSXDockIconImage(const std::string& path) {
  try {
    services_.platform->SetDockIconImage(path);
  } catch (const std::exception& e) {
    log_->error(QlnLogger::GetStrStackTrace(e));
  }
}

void QlnApp::startApp() {
  log_->debug("StartApp");
  const bool detection = isDetectionMode();
  if (!detection) {
    if (sharingPartsExist()) {
      // A second acceptance while a sharing runs would leave the first set of parts orphaned.
      log_->warn("StartApp: a sharing is already running, acceptance ignored");
      return;
    }
    if (!buildSharingParts()) return;
  }
  stopTimerWaitConnect();
  auto connection = get(connection_);
  if (detection) {
    log_->debug("CallQlnAppConnected");
    connection->CallQlnAppConnected();
    armTimerWaitConnect(kWaitQlnAppConnected);
    return;
  }
  // Armed first, as the acceptance time-out is: a publish start that comes at once finds it.
  // Its expiry ends the sharing as the acceptance time-out does.
  replaceTimer(timerWaitPublishStart_,
               services_.timers->Schedule(kWaitPublishStart,
                                          timerTask("timeoutWaitPublishStart",
                                                    &QlnApp::timeoutWaitConnectSuccess)));
  connection->StartPublish();
  const auto& geometry = services_.parts->CaptureGeometry();
  connection->SendStartEvent(geometry.screenWidth(), geometry.screenHeight());
}

bool QlnApp::buildSharingParts() {
  auto self = shared_from_this();
  auto window = services_.parts->CreateMainWindow(options_, self);
  if (stopPending_) {
    // The toolbar could not be built and has stopped the sharing: nothing more is built, and
    // nothing is published.
    log_->warn("StartApp: no toolbar, the sharing does not start");
    return false;
  }
  {
    std::lock_guard lock(partsMutex_);
    window_ = window;
  }
  ShowUI();
  auto capture = services_.parts->CreateCaptureManager(options_, self, self);
  {
    std::lock_guard lock(partsMutex_);
    captureManager_ = capture;
  }
  auto rdc = services_.parts->CreateRdc();
  {
    std::lock_guard lock(partsMutex_);
    rdcManager_ = rdc;
  }
  rdc->Start();
  auto rdp = services_.parts->CreateRdp(options_);
  {
    std::lock_guard lock(partsMutex_);
    rdpManager_ = rdp;
  }
  rdp->Start();
  return true;
}

bool QlnApp::sharingPartsExist() const {
  std::lock_guard lock(partsMutex_);
  return window_ || captureManager_ || rdcManager_ || rdpManager_;
}

bool QlnApp::isDetectionMode() const { return options_ && options_->IsDetectionMode(); }

void QlnApp::ShowUI() {
  if (auto window = get(window_)) window->StartSlideIn();
}

// ---- timers ---------------------------------------------------------------------------------

std::function<void()> QlnApp::timerTask(const char* logLine, void (QlnApp::*task)()) {
  return [self = shared_from_this(), logLine, task] {
    try {
      if (logLine) self->log_->debug(logLine);
      (self.get()->*task)();
    } catch (const std::exception& e) {
      self->log_->error(QlnLogger::GetStrStackTrace(e));
    }
  };
}

void QlnApp::armTimerWaitConnect(std::chrono::milliseconds delay) {
  replaceTimer(timerWaitConnectSuccess_,
               services_.timers->Schedule(delay, timerTask("timeoutWaitConnectSuccess",
                                                           &QlnApp::timeoutWaitConnectSuccess)));
}

void QlnApp::replaceTimer(std::shared_ptr<ITimer>& slot, std::shared_ptr<ITimer> timer) {
  std::shared_ptr<ITimer> previous;
  {
    std::lock_guard lock(partsMutex_);
    previous = std::exchange(slot, std::move(timer));
  }
  if (previous) previous->Cancel();
}

void QlnApp::timeoutWaitConnectSuccess() { OnStopSharing(false); }

void QlnApp::armTimerOnClose(std::chrono::milliseconds delay, const char* logLine) {
  replaceTimer(timerOnClose_,
               services_.timers->Schedule(delay, timerTask(logLine, &QlnApp::closeApp)));
}

void QlnApp::stopTimerWaitConnect() {
  if (auto timer = take(timerWaitConnectSuccess_)) timer->Cancel();
}

void QlnApp::stopTimerWaitPublish() {
  if (auto timer = take(timerWaitPublishStart_)) timer->Cancel();
}

// ---- stop and close -------------------------------------------------------------------------

void QlnApp::OnStopSharing(bool stayOpenRequested) {
  stopPending_ = true;
  // A stop joins capture and may wait for the network: never on the GUI thread.
  if (gui::IsGuiThread()) {
    offGui_.Post([self = shared_from_this(), stayOpenRequested] {
      self->OnStopSharing(stayOpenRequested);
    });
    return;
  }
  stopTimerWaitPublish();
  auto connection = get(connection_);
  const bool detection = isDetectionMode();
  bool stay = stayOpenRequested;
  if (detection || !connection ||
      !Version::CheckIsValidVersion(connection->ServerVersion(), kStayOpenServerVersion)) {
    stay = false;
  }
  stayOpen_ = stay;
  if (detection) {
    closeApp();
    return;
  }
  auto capture = take(captureManager_);
  if (capture) {
    wasSharing_ = true;
    capture->StopCapture();
    // The request as received decides whether the server's answer is awaited.
    if (connection) connection->SendStopEvent(stayOpenRequested);
  }
  if (auto rdc = take(rdcManager_)) rdc->Stop();
  if (auto rdp = take(rdpManager_)) rdp->Stop();
  if (auto window = take(window_)) window->CloseWindow();
  if (connection && connection->IsConnected() && capture && !stayOpenRequested) {
    armTimerOnClose(kWaitStopEventAnswer, "timeOutStopEventCallBack");
  } else {
    closeApp();
  }
  runKeptRestart();
}

void QlnApp::runKeptRestart() {
  {
    std::lock_guard lock(partsMutex_);
    if (!std::exchange(restartKept_, false)) return;
  }
  if (!stayOpen_ || closing_) {
    log_->debug("OnStartApp: dropped, the program is closing");
    return;
  }
  OnStartApp();
}

void QlnApp::closeApp() {
  // Closing may wait seconds for the network and for a warning box.
  if (gui::IsGuiThread()) {
    offGui_.Post([self = shared_from_this()] { self->closeApp(); });
    return;
  }
  if (auto timer = take(timerOnClose_)) timer->Cancel();
  stopTimerWaitConnect();
  stopTimerWaitPublish();
  if (stayOpen_) {
    log_->debug("closeApp: staying connected, waiting for the server");
    wasSharing_ = false;
    return;
  }
  if (closing_.exchange(true)) {
    log_->debug("closeApp: already closing");
    return;
  }
  auto connection = get(connection_);
  const bool connected = connection && connection->IsConnected();
  if (connected) connection->Close();
  const int32_t code = exitErrorCode_;
  if (code < 0) {
    services_.parts->MessageWindow().ShowByErrorCode(code);
  } else if (options_ && options_->IsWin() && wasSharing_) {
    services_.platform->SetForegroundWindow(kConferencingWindowTitle);
  }
  if (!connected) {
    exitApp();
  } else {
    // Not kept: nothing cancels the end of the process once it is on its way.
    services_.timers->Schedule(isDetectionMode() ? kExitDelayDetection : kExitDelay,
                               timerTask(nullptr, &QlnApp::exitApp));
  }
  wasSharing_ = false;
}

void QlnApp::exitApp() {
  log_->debug("Exit app");
  services_.platform->ExitProcess(0);
}

// ---- notifications --------------------------------------------------------------------------

void QlnApp::CurrentScreenResChange(int width, int height) {
  if (auto connection = get(connection_)) connection->ChangeScreenSize(width, height);
}

void QlnApp::HidePointerCursor() {
  auto rdp = get(rdpManager_);
  if (rdp && !rdp->IsPause()) rdp->HidePointer();
}

int64_t QlnApp::LengthPendingVideoMsg() {
  if (stopPending_) return 0;
  auto connection = get(connection_);
  return connection ? connection->LengthPendingVideoMsg() : 0;
}

void QlnApp::OnAddUsers(const std::vector<UserRd>& users) {
  if (stopPending_) return;
  if (auto window = get(window_)) window->OnAddUsers(users);
}

void QlnApp::OnCancelRd() {
  if (stopPending_) return;
  if (auto window = get(window_)) window->DisaledRd();
}

void QlnApp::OnCaptureEvent(const CaptureEvent& event) {
  if (stopPending_) return;
  if (auto connection = get(connection_)) connection->SendVideoMsg(event);
}

void QlnApp::OnChangeScreenSize() {
  if (auto capture = get(captureManager_)) capture->NotifyCaptureScreen();
  if (auto window = get(window_)) window->Refresh();
}

void QlnApp::OnChangeSettings(eSharingQuality quality, int screenIndex) {
  const auto& geometry = services_.parts->CaptureGeometry();
  bool screenChanges =
      screenIndex >= 0 && screenIndex != geometry.currenScreenDeviceIndexPending();
  ScreenRect rect;
  if (screenChanges) {
    try {
      rect = geometry.GetRectByScreenDeviceIndex(screenIndex);
    } catch (const std::exception& e) {
      // Gone between the chooser and Apply: the profile applies, the screen stays.
      log_->warn("OnChangeSettings: screen {} is gone ({}); the sharing stays on its screen",
                 screenIndex, e.what());
      screenIndex = -1;
      screenChanges = false;
    }
  }
  if (auto capture = get(captureManager_)) capture->OnChangeSettings(quality, screenIndex);
  if (!screenChanges) return;
  if (auto connection = get(connection_)) connection->ChangeScreenSize(rect.width, rect.height);
}

void QlnApp::OnCloseApp() {
  stopPending_ = false;
  OnStopSharing(false);
}

void QlnApp::OnConnect() {
  log_->debug("OnConnect");
  startApp();
}

void QlnApp::OnDisconnect(int errorCode) {
  log_->debug("OnDisconnect errorCode:{}", errorCode);
  exitErrorCode_ = errorCode;
  OnStopSharing(false);
}

void QlnApp::OnEscapePress(const NativeEscapePressEvent&) { OnCancelRd(); }

void QlnApp::OnLastVideoSend(int64_t timestamp) {
  auto window = get(window_);
  if (!window) return;
  const bool annotation = window->GetIsAnnoPause();
  if (auto connection = get(connection_)) connection->PauseStream(timestamp, annotation);
  if (annotation && options_ && options_->IsWin()) {
    services_.platform->SetForegroundWindow(kConferencingWindowTitle);
  }
}

void QlnApp::OnMouseMoved(const NativeMouseMoveEvent& event) {
  if (stopPending_) return;
  if (auto connection = get(connection_)) connection->SendMouseMovedEvent(event);
}

void QlnApp::OnMousePressed(const NativeMousePressEvent& event) {
  if (stopPending_) return;
  if (auto window = get(window_)) window->HideOnClick(event);
  const auto& geometry = services_.parts->CaptureGeometry();
  const double x = event.X() + geometry.screenX();
  const double y = event.Y() + geometry.screenY();
  if (!geometry.isValidCoordinate(x, y)) return;
  if (auto connection = get(connection_)) connection->SendMousePressedEvent(event);
}

void QlnApp::OnMouseWheelMoved(const NativeMouseWheelEvents& event) {
  if (stopPending_) return;
  if (auto connection = get(connection_)) connection->SendMouseWheelMovedEvent(event);
}

void QlnApp::OnPauseSharing(bool pause) {
  log_->debug("OnPauseSharing {}", Flag(pause));
  if (!pause) {
    if (auto capture = get(captureManager_)) capture->UnPause();
    if (auto connection = get(connection_)) connection->UnPauseStream();
    return;
  }
  auto rdc = get(rdcManager_);
  if (rdc && !rdc->IsPause()) OnRdcRequest(-1);
  auto rdp = get(rdpManager_);
  if (rdp && !rdp->IsPause()) OnRdpRequest(-1);
  // "PauseStream" goes out later, when the send queue reports its last frame.
  if (auto capture = get(captureManager_)) capture->Pause();
}

void QlnApp::OnPublishStart() {
  stopTimerWaitPublish();
  if (auto capture = get(captureManager_)) capture->StartCapture();
  if (auto window = get(window_)) window->SetLabelSharing();
}

void QlnApp::OnPublishStop() {
  if (stopPending_) return;
  log_->debug("OnPublishStop");
  OnStopSharing(true);
}

void QlnApp::OnRdcEvent(std::shared_ptr<const RdcEvent> event) {
  if (stopPending_) return;
  if (auto rdc = get(rdcManager_)) rdc->AddEvent(std::move(event));
}

void QlnApp::OnRdcRequest(int userId) {
  if (stopPending_) return;
  auto rdc = get(rdcManager_);
  if (!rdc) return;
  if (auto connection = get(connection_)) connection->OnRdcRequest(userId);
  if (userId == -1) {
    rdc->Pause();
    return;
  }
  // On macOS the hook is registered only now, at the first handover.
  if (auto capture = get(captureManager_)) {
    if (auto native = capture->GetCaptureNative()) {
      native->registerNativeListener(options_ && options_->IsMac());
    }
  }
  rdc->UnPause();
}

void QlnApp::OnRdpEvent(std::shared_ptr<const RdpEvent> event) {
  if (stopPending_) return;
  if (auto rdp = get(rdpManager_)) rdp->AddEvent(std::move(event));
}

void QlnApp::OnRdpRequest(int userId) {
  if (stopPending_) return;
  auto rdp = get(rdpManager_);
  if (!rdp) return;
  if (auto connection = get(connection_)) connection->OnRdpRequest(userId);
  if (userId == -1) {
    rdp->Pause();
  } else {
    rdp->UnPause();
  }
}

void QlnApp::OnRemoveUser(int userId) {
  if (stopPending_) return;
  if (auto window = get(window_)) window->OnRemoveUser(userId);
}

void QlnApp::OnRequestAuthorization() {
  log_->debug("OnRequestAuthorization");
  startApp();
}

void QlnApp::OnStartApp() {
  bool partsExist = false;
  bool kept = false;
  {
    // Decided under the lock the stop takes the parts under, so no restart falls between.
    std::lock_guard lock(partsMutex_);
    partsExist = window_ || captureManager_ || rdcManager_ || rdpManager_;
    kept = partsExist && stopPending_;
    if (kept) restartKept_ = true;
  }
  if (kept) {
    log_->debug("OnStartApp: kept until the stopping sharing is gone");
    return;
  }
  if (partsExist) {
    log_->warn("OnStartApp: a sharing is still running, restart ignored");
    return;
  }
  stopPending_ = false;
  if (auto connection = get(connection_)) connection->RequestAuthorization();
}

void QlnApp::OnStopEventCallBack() {
  log_->debug("OnStopEventCallBack");
  closeApp();
}

void QlnApp::OnQlnAppConnected() {
  log_->debug("OnQlnAppConnected");
  stopTimerWaitConnect();
  armTimerOnClose(kCloseAfterQlnAppConnected, "timeOutStopEventCallBack");
}

void QlnApp::ShowPointerCursor() {
  auto rdp = get(rdpManager_);
  if (rdp && !rdp->IsPause()) rdp->ShowPointer();
}

}  // namespace qln
