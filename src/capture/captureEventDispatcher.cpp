#include "capture/captureEventDispatcher.h"

#include <optional>
#include <vector>

#include "tools/ThreadTools.h"

namespace qln {

captureEventDispatcher::captureEventDispatcher(ICaptureScreenListener& listener,
                                               std::shared_ptr<CaptureShared> shared,
                                               std::shared_ptr<IWaiter> waiter)
    : listener_(listener),
      shared_(std::move(shared)),
      waiter_(std::move(waiter)),
      log_(QlnLogger::GetLogger("captureEventDispatcher")) {}

captureEventDispatcher::~captureEventDispatcher() {
  Stop();
  JoinOrJoinLaterIfSelf(thread_);
}

void captureEventDispatcher::Start() {
  thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

void captureEventDispatcher::AddEvents(CaptureEvent event) {
  std::lock_guard lock(lock_);
  if (shared_->waitForNotify || !isRunning_) {
    event.videoData.Clear();
    return;
  }
  kbLenghtInQueue_ += event.videoData.LengthDataKb();
  myEvents_.push_back(std::move(event));
}

void captureEventDispatcher::ClearQueue() {
  std::lock_guard lock(lock_);
  for (auto& event : myEvents_) event.videoData.Clear();
  myEvents_.clear();
  kbLenghtInQueue_ = 0;
}

bool captureEventDispatcher::queueIsEmpty() {
  std::lock_guard lock(lock_);
  return myEvents_.empty();
}

int64_t captureEventDispatcher::KbInQueue() {
  std::lock_guard lock(lock_);
  return kbLenghtInQueue_;
}

size_t captureEventDispatcher::QueuedFrames() {
  std::lock_guard lock(lock_);
  return myEvents_.size();
}

void captureEventDispatcher::Stop() {
  if (!isRunning_.exchange(false)) return;
  log_->debug("Stop captureEventDispatcher");
  waiter_->Close();
}

void captureEventDispatcher::Join() { JoinOrJoinLaterIfSelf(thread_); }

void captureEventDispatcher::run() {
  SetCurrentThreadName("SendQueue");
  while (isRunning_) {
    try {
      RunCycle();
    } catch (...) {
      // Video must not silently stop: the failed frame is lost, the next one goes out.
      log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
      waiter_->Sleep(kIdlePoll);
    }
  }
  ClearQueue();
  log_->debug("Success captureEventDispatcher stopped");
}

void captureEventDispatcher::RunCycle() {
  const int64_t pending = listener_.LengthPendingVideoMsg();
  const bool busy = pending > 0;

  std::optional<CaptureEvent> event;
  if (!busy) {
    std::lock_guard lock(lock_);
    if (myEvents_.empty()) {
      // The connection has drained after a congestion drop: capture resumes with a key frame
      // so that the viewers' picture is rebuilt completely.
      if (shared_->waitForNotify) {
        shared_->forceSendKeyFrame = true;
        shared_->waitForNotify = false;
      }
    } else {
      event = std::move(myEvents_.front());
      myEvents_.pop_front();
      kbLenghtInQueue_ -= event->videoData.LengthDataKb();
    }
  }

  int64_t deliveredKb = 0;
  if (event) {
    deliveredKb = event->videoData.LengthDataKb();
    try {
      listener_.OnCaptureEvent(*event);
    } catch (...) {
      event->videoData.Clear();
      throw;
    }
    event->videoData.Clear();
  }

  if (shared_->isInPause) {
    int64_t last = shared_->lastTsBeforePause.load();
    // Once per pause: whoever resets it to 0 reports it.
    if (last > 0 && shared_->lastTsBeforePause.compare_exchange_strong(last, 0)) {
      listener_.OnLastVideoSend(last);
    }
  }

  if (queueIsEmpty() || busy) waiter_->Sleep(kIdlePoll);

  if ((KbInQueue() > shared_->MaxKbInqueue || QueuedFrames() > kMaxQueuedFrames) && isRunning_) {
    DropEverything();
  } else if (event && deliveredKb >= shared_->MaxKbInqueue / 2) {
    OnLargeDelivery();
  }
}

// Congestion: the queue holds more than 1.5 mean key frames (or more frames than it may hold). Everything goes, capture idles
// until the connection has nothing pending, and ten drops in a row lower the frame rate.
void captureEventDispatcher::DropEverything() {
  std::vector<CaptureEvent> dropped;
  {
    std::lock_guard lock(lock_);
    shared_->waitForNotify = !myEvents_.empty();
    dropped.assign(std::make_move_iterator(myEvents_.begin()),
                   std::make_move_iterator(myEvents_.end()));
    myEvents_.clear();
    kbLenghtInQueue_ = 0;
  }
  for (auto& e : dropped) e.videoData.Clear();
  nbSuccessFrameRate_ = 0;
  if (shared_->frameRate > CaptureShared::kMinFrameRate &&
      ++nbFailedFrameRate_ == kRateStepCount) {
    nbFailedFrameRate_ = 0;
    const int rate = shared_->ChangeFrameRate(-1);
    log_->warn("CaptureEventDispatcher slow down capture frame to {}", rate);
  }
}

// A delivery of at least half the threshold went through without congestion.
void captureEventDispatcher::OnLargeDelivery() {
  nbFailedFrameRate_ = 0;
  if (shared_->frameRate < CaptureShared::kMaxFrameRate &&
      ++nbSuccessFrameRate_ == kRateStepCount) {
    nbSuccessFrameRate_ = 0;
    const int rate = shared_->ChangeFrameRate(+1);
    log_->debug("CaptureEventDispatcher raise up capture frame to {}", rate);
  }
}

}  // namespace qln
