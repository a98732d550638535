// The session's event routing: calls of the server, of capture and of the toolbar, each
// handed to the part it concerns; those that end or start a sharing go to the life cycle.
#include "session/QlnApp.h"

namespace qln {

void QlnApp::CurrentScreenResChange(int width, int height) {
  if (auto connection = get(connection_)) connection->ChangeScreenSize(width, height);
}

void QlnApp::HidePointerCursor() {
  auto rdp = get(rdpManager_);
  if (rdp && !rdp->IsPause()) rdp->HidePointer();
}

int64_t QlnApp::LengthPendingVideoMsg() {
  if (stopping()) return 0;
  auto connection = get(connection_);
  return connection ? connection->LengthPendingVideoMsg() : 0;
}

void QlnApp::OnAddUsers(const std::vector<UserRd>& users) {
  if (stopping()) return;
  if (auto window = get(window_)) window->OnAddUsers(users);
}

void QlnApp::OnCancelRd() {
  if (stopping()) return;
  if (auto window = get(window_)) window->DisaledRd();
}

void QlnApp::OnCaptureEvent(const CaptureEvent& event) {
  if (stopping()) return;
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

void QlnApp::OnCloseApp() { OnStopSharing(false); }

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
  if (stopping()) return;
  if (auto connection = get(connection_)) connection->SendMouseMovedEvent(event);
}

void QlnApp::OnMousePressed(const NativeMousePressEvent& event) {
  if (stopping()) return;
  if (auto window = get(window_)) window->HideOnClick(event);
  const auto& geometry = services_.parts->CaptureGeometry();
  const double x = event.X() + geometry.screenX();
  const double y = event.Y() + geometry.screenY();
  if (!geometry.isValidCoordinate(x, y)) return;
  if (auto connection = get(connection_)) connection->SendMousePressedEvent(event);
}

void QlnApp::OnMouseWheelMoved(const NativeMouseWheelEvents& event) {
  if (stopping()) return;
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
  if (stopping()) return;
  log_->debug("OnPublishStop");
  OnStopSharing(true);
}

void QlnApp::OnRdcEvent(std::shared_ptr<const RdcEvent> event) {
  if (stopping()) return;
  if (auto rdc = get(rdcManager_)) rdc->AddEvent(std::move(event));
}

void QlnApp::OnRdcRequest(int userId) {
  if (stopping()) return;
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
  if (stopping()) return;
  if (auto rdp = get(rdpManager_)) rdp->AddEvent(std::move(event));
}

void QlnApp::OnRdpRequest(int userId) {
  if (stopping()) return;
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
  if (stopping()) return;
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
    kept = partsExist && stopping();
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
  if (life() == Life::Closing) {
    log_->debug("OnStartApp: dropped, the program is closing");
    return;
  }
  moveTo(Life::Running);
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
