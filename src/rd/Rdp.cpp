#include "rd/Rdp.h"

namespace qln {

Rdp::Rdp(std::unique_ptr<RdpPointer> pointer, std::function<ScreenRect()> sharedScreen)
    : log_(QlnLogger::GetLogger("Rdp")),
      position_(std::move(sharedScreen), log_),
      pointer_(std::move(pointer)) {
  worker_ = std::make_shared<Worker>(
      "Rdp", kMaxQueuedEvents, log_,
      Worker::Texts{
          "Start RdpManager", "Too much queue Event RDP clear all events", {}, "Stop RdpManager"},
      // Stop joins the worker before anything of this object goes.
      [this](RdpEvent& event) { doPointerPosition(event); });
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
  worker_->Add(*event);
}

template <class Operation>
void Rdp::Logged(Operation operation) {
  try {
    operation();
  } catch (const std::exception& e) {
    log_->error(QlnLogger::GetStrStackTrace(e));
  }
}

void Rdp::HidePointer() {
  std::lock_guard lock(windowMutex_);
  if (!isReceiveFirstEvent_) return;
  Logged([this] { pointer_->Hide(); });
}

void Rdp::ShowPointer() {
  std::lock_guard lock(windowMutex_);
  if (stopped_ || isPause_ || !isReceiveFirstEvent_) return;
  Logged([this] { pointer_->Show(); });
}

void Rdp::Pause() {
  isPause_ = true;
  {
    std::lock_guard lock(windowMutex_);
    Logged([this] { pointer_->Hide(); });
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
      Logged([this] {
        pointer_->Hide();
        pointer_->Clear();
      });
    }
  }
  worker_->Join();
}

}  // namespace qln
