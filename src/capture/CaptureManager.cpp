/*
 * Runs the screen capture and the optional input reporting of one sharing, each on its own thread,
 * and takes both down in a fixed order. Calls from outside copy the shared pointer under mutex_
 * and use it after the lock is released, so StopCapture can empty the members without destroying
 * an object in use. Once stopped, it stays stopped: the members are empty and the forwarding calls
 * do nothing.
 */
#include "capture/CaptureManager.h"

#include "tools/ThreadTools.h"

namespace qln {

CaptureManager::CaptureManager(ICaptureScreenListener& screenListener,
                               ICaptureMouseListener& mouseListener,
                               CaptureEnvironment environment,
                               const CaptureNativeFactory& makeNative)
    : geometry_(environment.geometry ? environment.geometry
                                     : std::make_shared<CaptureGeometry>()),
      cs_(std::make_shared<CaptureScreen>(screenListener, WithGeometry(std::move(environment)))),
      cn_(makeNative ? makeNative(mouseListener) : nullptr) {}

CaptureEnvironment CaptureManager::WithGeometry(CaptureEnvironment environment) const {
  // geometry_ is declared before cs_ and so is already set when the constructor calls this for
  // cs_.
  environment.geometry = geometry_;
  return environment;
}

CaptureManager::~CaptureManager() { StopCapture(); }

void CaptureManager::StartCapture() {
  std::lock_guard lock(mutex_);
  // A joinable thread means capture has started; an empty cs_ means StopCapture came first, and a
  // late start is ignored.
  if (!cs_ || threadCaptureScreen_.joinable()) return;
  // The threads own a share of what they run, so a thread that outlives its joiner (it stopped
  // its own capture) never touches a dropped object.
  threadCaptureScreen_ = std::thread([cs = cs_] { cs->run(); });
  if (cn_) {
    threadCaptureMouse_ = std::thread([cn = cn_] {
      SetCurrentThreadName("CaptureNative");
      cn->run();
    });
  }
}

void CaptureManager::StopCapture() {
  std::shared_ptr<CaptureScreen> cs;
  std::shared_ptr<ICaptureNative> cn;
  std::thread screenThread;
  std::thread mouseThread;
  {
    // Everything is moved out under the lock, so a second call finds nothing to stop. The joins
    // run unlocked, because a capture thread calling back into this class needs mutex_.
    std::lock_guard lock(mutex_);
    cs = std::move(cs_);
    cn = std::move(cn_);
    screenThread = std::move(threadCaptureScreen_);
    mouseThread = std::move(threadCaptureMouse_);
  }
  if (cn) cn->Stop();
  if (cs) cs->Stop();
  JoinOrJoinLaterIfSelf(mouseThread);
  if (cn) cn->Join();
  JoinOrJoinLaterIfSelf(screenThread);
  if (cs) {
    cs->JoinSendQueue();
    // A pass that was selecting a screen while Stop ran may have written it again.
    geometry_->Reset();
  }
}

void CaptureManager::Pause() {
  if (auto cs = Screen()) cs->Pause();
  if (auto cn = GetCaptureNative()) cn->Pause();
}

void CaptureManager::UnPause() {
  if (auto cs = Screen()) cs->UnPause();
  if (auto cn = GetCaptureNative()) cn->UnPause();
}

void CaptureManager::OnChangeSettings(eSharingQuality quality, int screenIndex) {
  if (auto cs = Screen()) cs->OnChangeSettings(quality, screenIndex);
}

void CaptureManager::NotifyCaptureScreen() {
  if (auto cs = Screen()) cs->Notify();
}

std::shared_ptr<ICaptureNative> CaptureManager::GetCaptureNative() {
  std::lock_guard lock(mutex_);
  return cn_;
}

std::shared_ptr<CaptureScreen> CaptureManager::Screen() {
  std::lock_guard lock(mutex_);
  return cs_;
}

}  // namespace qln
