#include "rd/Rdp.h"

namespace qln {

Rdp::Rdp(std::unique_ptr<RdpPointer> pointer, std::function<ScreenRect()> sharedScreen)
    : log_(QlnLogger::GetLogger("Rdp")),
      position_(std::move(sharedScreen), log_),
      pointer_(std::move(pointer)) {
  worker_ = std::make_shared<BoundedEventWorker<std::shared_ptr<const RdpEvent>>>(
      "Rdp", kMaxQueuedEvents, log_,
      BoundedEventWorker<std::shared_ptr<const RdpEvent>>::Texts{
          "Start RdpManager", "Too much queue Event RDP clear all events", {}, "Stop RdpManager"},
      // Stop joins the worker before anything of this object goes.
      [this](std::shared_ptr<const RdpEvent>& event) { doPointerPosition(*event); });
}

void Rdp::doPointerPosition(const RdpEvent& event) {
  const ScreenPoint kept = position_.Keep({event.X(), event.Y()});
  pointer_->SetPosition(kept.x, kept.y);
}

Rdp::~Rdp() { Stop(); }

void Rdp::Start() { worker_->Start(); }

void Rdp::AddEvent(std::shared_ptr<const RdpEvent> event) {
  if (isPause_ || !event) return;
  isReceiveFirstEvent_ = true;
  worker_->Add(std::move(event));
}

void Rdp::HidePointer() {
  std::lock_guard lock(windowMutex_);
  if (!isReceiveFirstEvent_) return;
  try {
    pointer_->Hide();
  } catch (const std::exception& e) {
    log_->error(QlnLogger::GetStrStackTrace(e));
  }
}

void Rdp::ShowPointer() {
  std::lock_guard lock(windowMutex_);
  if (stopped_ || isPause_ || !isReceiveFirstEvent_) return;
  try {
    pointer_->Show();
  } catch (const std::exception& e) {
    log_->error(QlnLogger::GetStrStackTrace(e));
  }
}

void Rdp::Pause() {
  isPause_ = true;
  {
    std::lock_guard lock(windowMutex_);
    try {
      pointer_->Hide();
    } catch (const std::exception& e) {
      log_->error(QlnLogger::GetStrStackTrace(e));
    }
  }
  isReceiveFirstEvent_ = false;
}

void Rdp::UnPause() {
  position_.NewHandover();
  isPause_ = false;
}

void Rdp::Stop() {
  worker_->Stop();
  Pause();
  {
    std::lock_guard lock(windowMutex_);
    if (!stopped_) {
      stopped_ = true;
      try {
        pointer_->Hide();
        pointer_->Clear();
      } catch (const std::exception& e) {
        log_->error(QlnLogger::GetStrStackTrace(e));
      }
    }
  }
  worker_->Join();
}

}  // namespace qln
