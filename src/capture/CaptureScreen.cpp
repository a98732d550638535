/*
 * Captures one screen in repeated passes and passes the encoded frames to a send queue. run
 * repeats RunPass until Stop; a pass checks the screen's size, carries out a requested switch,
 * grabs, encodes, queues the frame if it is due and sleeps out its interval. Other threads leave
 * requests for quality, screen, pause and key frames, which the capture thread picks up, so it
 * alone handles the encoder. geometry_ publishes the captured rectangle, while shared_ holds the
 * state common to this class and the dispatcher. After Stop, JoinSendQueue waits for the queue's
 * end.
 */
#include "capture/CaptureScreen.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/Platform.h"
#include "tools/ThreadTools.h"

namespace qln {


namespace {

using std::chrono::milliseconds;

// The picture size as the video format can carry it; every user of the geometry sees the same
// cut size, so the size check never reports a change that is only the cut.
ScreenRect CaptureRectOf(const ScreenInfo& screen) {
  // The position comes from the desktop bounds, the size from the display mode. A mode size of 0
  // becomes 1, so the rectangle is never empty.
  return {screen.bounds.x, screen.bounds.y,
          std::clamp(screen.modeWidth, 1, ScreenCodecV2::kMaxDimension),
          std::clamp(screen.modeHeight, 1, ScreenCodecV2::kMaxDimension)};
}

// Screens are counted from 1 in the log: index 0 is written as 1.
std::string Describe(int index, const ScreenRect& r) {
  return std::to_string(index + 1) + " w:" + std::to_string(r.width) +
         ", h:" + std::to_string(r.height) + ", x:" + std::to_string(r.x) +
         ", y: " + std::to_string(r.y);
}

bool InList(const std::vector<ScreenInfo>& screens, int index) {
  return index >= 0 && static_cast<size_t>(index) < screens.size();
}

// Shows the pointer window again when the grab is over, even when it failed.
class PointerHidden {
 public:
  explicit PointerHidden(ICaptureScreenListener& listener, const Logger& log)
      : listener_(listener), log_(log) {
    listener_.HidePointerCursor();
  }
  ~PointerHidden() {
    // An exception leaving a destructor would end the program, so it is logged here.
    try {
      listener_.ShowPointerCursor();
    } catch (...) {
      log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
    }
  }
  PointerHidden(const PointerHidden&) = delete;
  PointerHidden& operator=(const PointerHidden&) = delete;

 private:
  ICaptureScreenListener& listener_;
  const Logger& log_;
};

}  // namespace

CaptureScreen::CaptureScreen(ICaptureScreenListener& listener, CaptureEnvironment environment)
    : captureListener_(listener),
      screens_(environment.screens ? environment.screens : CurrentPlatform().Screens()),
      clock_(environment.clock ? environment.clock : std::make_shared<SteadyClock>()),
      waiter_(environment.captureWaiter ? environment.captureWaiter
                                        : std::make_shared<Waiter>()),
      geometry_(environment.geometry ? environment.geometry
                                     : std::make_shared<CaptureGeometry>()),
      shared_(std::make_shared<CaptureShared>()),
      log_(QlnLogger::GetLogger("CaptureScreen")) {
  eventsDispatcher_ = std::make_shared<captureEventDispatcher>(
      captureListener_, shared_,
      environment.queueWaiter ? environment.queueWaiter : std::make_shared<Waiter>());
  // A failure is logged and the object is still built: every pass reads the screens again, and
  // GrabCurrentScreen creates a grabber that is missing.
  try {
    const auto screens = screens_->GetScreens();
    const ScreenInfo defaultScreen = screens_->GetDefaultScreen();
    int index = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
      if (screens[i].id == defaultScreen.id) index = static_cast<int>(i);
    }
    const ScreenRect rect = CaptureRectOf(defaultScreen);
    geometry_->deviceIndex = index;
    geometry_->deviceIndexPending = index;
    geometry_->width = rect.width;
    geometry_->height = rect.height;
    geometry_->x = rect.x;
    geometry_->y = rect.y;
    log_->debug("Capture Screen " + Describe(index, rect));
    robot_ = screens_->CreateGrabber();
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
  try {
    if (environment.startSendQueue) eventsDispatcher_->Start();
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
  // Frame timestamps count from here, the end of construction, and not from the start of the
  // capture thread.
  startTime_ = clock_->Now();
}

CaptureScreen::~CaptureScreen() {
  Stop();
  JoinSendQueue();
}

ScreenRect CaptureScreen::GetRectByScreenDeviceIndex(int index) {
  // Reads the platform's own screens, not screens_, so screens supplied through the environment
  // are not seen by this overload.
  return GetRectByScreenDeviceIndex(CurrentPlatform().Screens()->GetScreens(), index);
}

ScreenRect CaptureScreen::GetRectByScreenDeviceIndex(const std::vector<ScreenInfo>& screens,
                                                     int index) {
  if (!InList(screens, index)) {
    throw std::out_of_range("No screen " + std::to_string(index) + " among " +
                            std::to_string(screens.size()));
  }
  return CaptureRectOf(screens[static_cast<size_t>(index)]);
}

// Only records the wishes: ApplyPendingQuality takes up the quality at the end of a pass,
// SelectScreenIfNeeded the screen in an unpaused pass. A negative screenIndex leaves the screen as
// it is.
void CaptureScreen::OnChangeSettings(eSharingQuality quality, int screenIndex) {
  const int value = getValue(quality);
  if (value != currentQuality_ && value != newPendingQuality_) {
    log_->debug("Apply new quality " + getStrValue(quality));
    newPendingQuality_ = value;
  }
  if (screenIndex >= 0) geometry_->deviceIndexPending = screenIndex;
}

void CaptureScreen::Pause() { shared_->isInPause = true; }

void CaptureScreen::UnPause() {
  // Set before the pause ends. In the other order, a pass starting between the two lines could
  // encode the first real picture without the key frame.
  shared_->forceSendKeyFrame = true;
  shared_->isInPause = false;
}

void CaptureScreen::Notify() { waiter_->Notify(); }

void CaptureScreen::Stop() {
  // Only the first caller gets past this, so the destructor may call Stop again after an explicit
  // one.
  if (!isActive_.exchange(false)) return;
  log_->debug("Stop CaptureScreen");
  eventsDispatcher_->Stop();
  currentQuality_ = 0;
  newPendingQuality_ = 0;
  geometry_->Reset();
  // A stopping sharing does not sit out a 10 s wait for the server.
  waiter_->Close();
}

void CaptureScreen::JoinSendQueue() { eventsDispatcher_->Join(); }

void CaptureScreen::run() {
  SetCurrentThreadName("CaptureScreen");
  try {
    // A failure here is not final: CaptureAndHandOver builds an encoder whenever there is none.
    BeginThread();
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
  while (isActive_) {
    try {
      RunPass();
    } catch (...) {
      log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
      // RunPass already catches errors of the capture step, so this is for failures around it; the
      // sleep keeps a repeated one from spinning the loop.
      waiter_->Sleep(milliseconds(1000 / CaptureShared::kMaxFrameRate));
    }
  }
  try {
    EndThread();
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

void CaptureScreen::BeginThread() {
  log_->debug("Thread CaptureScreen started");
  unchangedPasses_ = 0;
  fastPasses_ = 0;
  slowPasses_ = 0;
  NewEncoder(geometry_->width, geometry_->height);
}

void CaptureScreen::EndThread() {
  // Grabber and encoder are dropped by the thread that uses them, so neither needs a lock.
  robot_.reset();
  if (screenCodec_) screenCodec_->Clear();
  screenCodec_.reset();
  log_->debug("Thread CaptureScreen stopped");
}

void CaptureScreen::RunPass() {
  // With frameRate at 5 the interval is 200 ms: a pass of 60 ms sleeps 140, while one of 230 ms
  // sleeps 0 and, if it queued a frame, counts as slow.
  const milliseconds interval(1000 / shared_->frameRate);
  const auto passStart = clock_->Now();
  bool handedOver = false;
  if (!shared_->waitForNotify) {
    try {
      handedOver = CaptureAndHandOver();
    } catch (...) {
      log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
    }
  }
  const auto elapsed = std::chrono::duration_cast<milliseconds>(clock_->Now() - passStart);
  const milliseconds sleep = std::max(milliseconds(0), interval - elapsed);
  // Passes that queued nothing leave both rate counters untouched, so they neither extend nor
  // break a run.
  if (handedOver) AdaptFrameRate(sleep.count() == 0);
  if (isActive_) {
    if (!shared_->waitForNotify) {
      waiter_->Sleep(sleep);
    } else {
      // While waitForNotify is set no picture is taken; the thread looks at the flag again after
      // Notify or after kDrainPoll.
      waiter_->WaitForNotify(kDrainPoll);
    }
  }
  ApplyPendingQuality();
}

// Grab, encode and queue one picture; true when a frame went to the send queue.
bool CaptureScreen::CaptureAndHandOver() {
  const auto screens = screens_->GetScreens();
  CheckScreenSize(screens);
  if (!isActive_) return false;

  // Read once, so that the whole pass follows one answer. If UnPause arrived midway and the flag
  // were read again, encode could be called without a picture.
  const bool paused = shared_->isInPause;
  PicturePtr picture;
  {
    PointerHidden hidden(captureListener_, log_);
    if (!paused) {
      SelectScreenIfNeeded(screens);
      picture = GrabCurrentScreen();
    }
    // Set by SelectScreenIfNeeded after a switch. The new screen has already been grabbed, but its
    // picture is encoded only after this wait, and the pointer window stays hidden until then.
    if (waitChangeScreenDevice_) {
      waiter_->WaitForNotify(kScreenChangeWait);
      waitChangeScreenDevice_ = false;
    }
  }
  timestamp_ = ElapsedMs();
  if (!isActive_) return false;

  if (!screenCodec_) NewEncoder(geometry_->width, geometry_->height);
  // A key frame asked for by the send queue while this pass ran stays asked for; while paused
  // it waits for the first real picture.
  FrameSV2 frame = paused ? screenCodec_->encodeEmptyFrame()
                          : screenCodec_->encode(picture, shared_->forceSendKeyFrame.exchange(false));
  picture.reset();

  // An all-unchanged frame about every two seconds keeps the stream alive, paused or not. The
  // rate may drop while passes are counted: reaching the mark or passing it both send.
  const bool send =
      !screenCodec_->NoFrameChanged() || ++unchangedPasses_ >= 2 * shared_->frameRate;
  // With frameRate at 5 the mark is 10: nine unchanged passes in a row queue nothing and the tenth
  // sends. A changed frame is sent without being counted.
  if (!send || !isActive_) return false;
  HandOver(std::move(frame), paused);
  return true;
}

// A new size of the captured screen goes to the server first; the geometry follows once it
// has answered (or after kScreenChangeWait).
void CaptureScreen::CheckScreenSize(const std::vector<ScreenInfo>& screens) {
  bool screenGone = false;
  if (const int index = geometry_->deviceIndex; !InList(screens, index)) {
    const int fallback = DefaultIndexIn(screens);
    log_->warn("Screen {} is gone, capturing screen {} instead", index + 1, fallback + 1);
    geometry_->deviceIndex = fallback;
    // The pending index moves only if its screen is gone too, so a requested switch to a screen
    // that still exists is kept.
    if (!InList(screens, geometry_->deviceIndexPending)) {
      geometry_->deviceIndexPending = fallback;
    }
    screenGone = true;
  }
  // Already reported; the geometry reloads at the next unpaused pass.
  if (resetResData_) return;
  const ScreenRect rect = GetRectByScreenDeviceIndex(screens, geometry_->deviceIndex);
  if (rect.width != geometry_->width || rect.height != geometry_->height) {
    log_->debug("New Ressolution detected {} X {}", rect.width, rect.height);
    captureListener_.CurrentScreenResChange(rect.width, rect.height);
    waiter_->WaitForNotify(kScreenChangeWait);
    // Makes SelectScreenIfNeeded reload the rectangle and build an encoder of the new size even
    // though the pending and the current index are equal.
    resetResData_ = true;
  } else if (screenGone) {
    resetResData_ = true;  // same size, but maybe elsewhere on the desktop
  }
}

void CaptureScreen::SelectScreenIfNeeded(const std::vector<ScreenInfo>& screens) {
  // Held in a local so that the rectangle, the encoder and deviceIndex set below belong to one
  // screen, even if another request arrives meanwhile.
  int pending = geometry_->deviceIndexPending;
  if (pending == geometry_->deviceIndex && !resetResData_) return;
  if (!InList(screens, pending)) {
    const int fallback = DefaultIndexIn(screens);
    log_->warn("Screen {} does not exist, capturing screen {}", pending + 1, fallback + 1);
    pending = fallback;
    geometry_->deviceIndexPending = fallback;
  }
  const ScreenRect rect = GetRectByScreenDeviceIndex(screens, pending);
  geometry_->x = rect.x;
  geometry_->y = rect.y;
  geometry_->width = rect.width;
  geometry_->height = rect.height;
  log_->debug("Set Capture to Screen " + Describe(pending, rect));
  geometry_->deviceIndex = pending;
  NewEncoder(rect.width, rect.height);
  shared_->forceSendKeyFrame = true;
  // A screen switch (not a size change) waits for the server, told by the orchestrator.
  if (!resetResData_) waitChangeScreenDevice_ = true;
  resetResData_ = false;
  // Frames still waiting show the former screen or size; the stream goes on with the key frame
  // requested above.
  eventsDispatcher_->ClearQueue();
}

// Gives 0 when the default screen is not in the list. For an empty list 0 is out of range as well,
// so GetRectByScreenDeviceIndex throws and the pass ends with a log entry.
int CaptureScreen::DefaultIndexIn(const std::vector<ScreenInfo>& screens) {
  const std::string id = screens_->GetDefaultScreen().id;
  int index = 0;
  for (size_t i = 0; i < screens.size(); ++i) {
    if (screens[i].id == id) index = static_cast<int>(i);
  }
  return index;
}

PicturePtr CaptureScreen::GrabCurrentScreen() {
  // Retried in each unpaused pass, so capture can begin later if the constructor failed to create
  // a grabber.
  if (!robot_) robot_ = screens_->CreateGrabber();
  return robot_->Grab({geometry_->x, geometry_->y, geometry_->width, geometry_->height});
}

void CaptureScreen::HandOver(FrameSV2 frame, bool paused) {
  // Has to precede the move of the frame into the event below.
  if (frame.IsKeyframe()) CountKeyFrame(frame);
  // Holds the time of the last real picture; the empty frames sent during a pause do not advance
  // it.
  if (!paused) shared_->lastTsBeforePause = timestamp_.load();
  eventsDispatcher_->AddEvents(CaptureEvent{std::move(frame), timestamp_});
  // Any queued frame, changed or not, restarts the count towards the next unchanged one.
  unchangedPasses_ = 0;
}

int CaptureScreen::KbThreshold(int64_t totalKb, int64_t keyFrames) {
  // The average is a whole-number division, made before the factor: 500 KB in 3 key frames gives
  // 166, then 249. keyFrames must not be 0; CountKeyFrame raises it before calling.
  return static_cast<int>(static_cast<double>(totalKb / keyFrames) * 1.5);
}

void CaptureScreen::CountKeyFrame(const FrameSV2& frame) {
  TotalKbKeyFrameSent_ += frame.LengthDataKb();
  TotalKeyFrameSent_ += 1;
  shared_->MaxKbInqueue = KbThreshold(TotalKbKeyFrameSent_, TotalKeyFrameSent_);
}

// Ten sent passes in a row that needed their whole interval lower the rate; ten quicker ones
// raise it again.
void CaptureScreen::AdaptFrameRate(bool usedWholeInterval) {
  if (usedWholeInterval) {
    fastPasses_ = 0;
    // At the lowest rate the && stops before the increment. Counting on there would carry
    // slowPasses_ beyond kRateStepCount, and the equality test would no longer match. The branch
    // for raising the rate works the same way at the top.
    if (shared_->frameRate > CaptureShared::kMinFrameRate && ++slowPasses_ == kRateStepCount) {
      slowPasses_ = 0;
      log_->warn("ScreenCapture slow down capture frame to {}", shared_->ChangeFrameRate(-1));
    }
  } else {
    slowPasses_ = 0;
    if (shared_->frameRate < CaptureShared::kMaxFrameRate && ++fastPasses_ == kRateStepCount) {
      fastPasses_ = 0;
      log_->debug("ScreenCapture raise up capture frame to {}", shared_->ChangeFrameRate(+1));
    }
  }
}

void CaptureScreen::ApplyPendingQuality() {
  // Takes the request and clears it in one step, so one that arrives afterwards is kept for the
  // next pass; 0 means that nothing is pending.
  const int pending = newPendingQuality_.exchange(0);
  if (pending == 0 || pending == currentQuality_) return;
  currentQuality_ = pending;
  const eSharingQuality quality = GeteSharingQuality(pending);
  // An encoder built later gets the same quality from currentQuality_ in NewEncoder.
  if (screenCodec_) SetQualityOf(*screenCodec_, quality);
  log_->debug("Change quality to " + getStrValue(quality));
  shared_->forceSendKeyFrame = true;
}

void CaptureScreen::NewEncoder(int width, int height) {
  // Built and configured before the old encoder is cleared, so an exception here leaves the former
  // one in place.
  auto codec = std::make_unique<ScreenCodecV2>(width, height);
  SetQualityOf(*codec, GeteSharingQuality(currentQuality_));
  if (screenCodec_) screenCodec_->Clear();
  screenCodec_ = std::move(codec);
}

void CaptureScreen::SetQualityOf(ScreenCodecV2& codec, eSharingQuality quality) {
  // Every value other than Quality is encoded with 15 bits.
  if (quality == eSharingQuality::Quality) {
    codec.SetQuality24bits();
  } else {
    codec.SetQuality15bits();
  }
}

int64_t CaptureScreen::ElapsedMs() const {
  return std::chrono::duration_cast<milliseconds>(clock_->Now() - startTime_).count();
}

}  // namespace qln
