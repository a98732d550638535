// The session's life cycle: the start, the acceptance that builds a sharing, the stop that
// drops it and the close that ends the process.
#include "session/QlnApp.h"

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

// ---- life -----------------------------------------------------------------------------------

bool QlnApp::CanMove(Life from, Life to) {
  switch (from) {
    case Life::Running:
      return to == Life::Stopping || to == Life::Closing;
    case Life::Stopping:
      // A restart may come while a stop still waits for the server's answer.
      return to == Life::StayingOpen || to == Life::Running || to == Life::Closing;
    case Life::StayingOpen:
      // It closes only through a further stop that does not stay.
      return to == Life::Stopping || to == Life::Running;
    case Life::Closing:
      return false;
  }
  return false;
}

bool QlnApp::moveTo(Life to) {
  Life from = life_;
  do {
    if (!CanMove(from, to)) return false;
  } while (!life_.compare_exchange_weak(from, to));
  return true;
}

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
  if (stopping()) {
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

// ---- stop and close -------------------------------------------------------------------------

void QlnApp::OnStopSharing(bool stayOpenRequested) {
  moveTo(Life::Stopping);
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
  if (stay) moveTo(Life::StayingOpen);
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
  if (life() != Life::StayingOpen) {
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
  if (life() == Life::StayingOpen) {
    log_->debug("closeApp: staying connected, waiting for the server");
    wasSharing_ = false;
    return;
  }
  if (!moveTo(Life::Closing)) {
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

}  // namespace qln
