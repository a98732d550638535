#pragma once
// The capture thread of a sharing: grabs the captured screen once or twice a second, encodes
// it as Screen Video v2 and queues the frames worth sending. It follows size changes, screen
// switches and profile changes, sends all-unchanged frames while paused, and writes the
// captured-screen geometry that the rest of the session reads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/CaptureGeometry.h"
#include "capture/CaptureShared.h"
#include "capture/ICaptureScreenListener.h"
#include "capture/captureEventDispatcher.h"
#include "codec/ScreenCodecV2.h"
#include "logger/QlnLogger.h"
#include "model/eSharingQuality.h"
#include "platform/IScreens.h"
#include "tools/TimerService.h"
#include "tools/Waiter.h"

namespace qln {

// What a CaptureScreen runs on; every empty member means the real one.
struct CaptureEnvironment {
  std::shared_ptr<IScreens> screens;       // the platform's screens
  std::shared_ptr<const IClock> clock;     // the steady clock
  std::shared_ptr<IWaiter> captureWaiter;  // waits of the capture thread
  std::shared_ptr<IWaiter> queueWaiter;    // waits of the send-queue thread
  std::shared_ptr<CaptureGeometry> geometry;  // the captured screen, as capture writes it
  // False leaves the send-queue thread unstarted, for tests that drive it step by step.
  bool startSendQueue = true;
};

class CaptureScreen {
 public:
  // Longest wait for the server's answer to a new screen size or a screen switch.
  static constexpr std::chrono::milliseconds kScreenChangeWait{10000};
  // Wait between passes while the send queue holds capture back.
  static constexpr std::chrono::milliseconds kDrainPoll{50};
  // Sent passes in a row, all slow or all quick, that step the frame rate.
  static constexpr int kRateStepCount = 10;

  explicit CaptureScreen(ICaptureScreenListener& listener, CaptureEnvironment environment = {});
  ~CaptureScreen();
  CaptureScreen(const CaptureScreen&) = delete;
  CaptureScreen& operator=(const CaptureScreen&) = delete;

  // Origin of the screen's bounds with the size of its display mode, the size cut to what the
  // video format carries. Throws std::out_of_range for an index outside the platform's list.
  static ScreenRect GetRectByScreenDeviceIndex(int index);
  static ScreenRect GetRectByScreenDeviceIndex(const std::vector<ScreenInfo>& screens, int index);

  // The send queue's congestion threshold: 1.5 times the mean key frame, in whole KB.
  static int KbThreshold(int64_t totalKb, int64_t keyFrames);

  void OnChangeSettings(eSharingQuality quality, int screenIndex);
  void Pause();
  void UnPause();
  // Never blocks: ends the capture thread's current wait, or its next one.
  void Notify();
  // Never blocks; the thread ends after its current pass, the send queue after its cycle.
  void Stop();
  // Waits until the send-queue thread has ended (the capture thread is its runner's to join).
  void JoinSendQueue();

  // The capture thread's body.
  void run();
  // The parts of run, public so that tests can drive the loop pass by pass.
  void BeginThread();
  void RunPass();
  void EndThread();

  bool IsActive() const { return isActive_; }
  int FrameRate() const { return shared_->frameRate; }
  int MaxKbInqueue() const { return shared_->MaxKbInqueue; }
  int64_t LastTsBeforePause() const { return shared_->lastTsBeforePause; }
  captureEventDispatcher& Dispatcher() { return *eventsDispatcher_; }
  // The captured screen this capture writes; all 0 before it is built and after Stop.
  const CaptureGeometry& Geometry() const { return *geometry_; }

 private:
  bool CaptureAndHandOver();
  void CheckScreenSize(const std::vector<ScreenInfo>& screens);
  void SelectScreenIfNeeded(const std::vector<ScreenInfo>& screens);
  int DefaultIndexIn(const std::vector<ScreenInfo>& screens);
  PicturePtr GrabCurrentScreen();
  void HandOver(FrameSV2 frame, bool paused);
  void CountKeyFrame(const FrameSV2& frame);
  void AdaptFrameRate(bool usedWholeInterval);
  void ApplyPendingQuality();
  void NewEncoder(int width, int height);
  static void SetQualityOf(ScreenCodecV2& codec, eSharingQuality quality);
  int64_t ElapsedMs() const;

  ICaptureScreenListener& captureListener_;
  std::shared_ptr<IScreens> screens_;
  std::shared_ptr<const IClock> clock_;
  std::shared_ptr<IWaiter> waiter_;
  const std::shared_ptr<CaptureGeometry> geometry_;
  std::shared_ptr<CaptureShared> shared_;
  std::shared_ptr<captureEventDispatcher> eventsDispatcher_;
  std::unique_ptr<IScreenGrabber> robot_;
  std::unique_ptr<ScreenCodecV2> screenCodec_;
  Logger log_;

  std::atomic<bool> isActive_{true};
  // Profiles as eSharingQuality values, 0 for none: written by the orchestrator's thread.
  std::atomic<int> currentQuality_{getValue(eSharingQuality::Performance)};
  std::atomic<int> newPendingQuality_{0};
  // Capture thread only.
  bool waitChangeScreenDevice_ = false;
  bool resetResData_ = false;
  int unchangedPasses_ = 0;
  int fastPasses_ = 0;
  int slowPasses_ = 0;
  int64_t TotalKbKeyFrameSent_ = 0;
  int64_t TotalKeyFrameSent_ = 0;
  std::chrono::steady_clock::time_point startTime_;
  std::atomic<int64_t> timestamp_{0};
};

}  // namespace qln
