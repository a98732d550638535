// The single orchestrator of the process, its construction and the timer plumbing its life
// cycle and its event routing share.
#include "session/QlnApp.h"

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

}  // namespace qln
