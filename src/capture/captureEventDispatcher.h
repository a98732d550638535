#pragma once
// The send queue between the capture thread and the connection: it hands the oldest frame over
// only while the connection has no video message pending, so at most one frame is in flight,
// and drops everything when the queue outgrows 1.5 mean key frames.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/CaptureShared.h"
#include "capture/ICaptureScreenListener.h"
#include "logger/QlnLogger.h"
#include "model/CaptureEvent.h"
#include "tools/Waiter.h"

namespace qln {

class captureEventDispatcher : public std::enable_shared_from_this<captureEventDispatcher> {
 public:
  // Poll period while the connection is busy or nothing is queued.
  static constexpr std::chrono::milliseconds kIdlePoll{50};
  // Frames under 1 KB weigh nothing in the congestion rule; this many of them waiting (a minute
  // of a still screen at the highest rate) is congestion too, or a connection that stopped
  // taking frames would let the queue grow without end.
  static constexpr size_t kMaxQueuedFrames = 120;
  // Congestion drops, or large deliveries, in a row that step the frame rate.
  static constexpr int kRateStepCount = 10;

  captureEventDispatcher(ICaptureScreenListener& listener, std::shared_ptr<CaptureShared> shared,
                         std::shared_ptr<IWaiter> waiter);
  ~captureEventDispatcher();
  captureEventDispatcher(const captureEventDispatcher&) = delete;
  captureEventDispatcher& operator=(const captureEventDispatcher&) = delete;

  // Starts the send-queue thread (which keeps this object alive while it runs).
  void Start();
  // Capture thread: queues a frame, or drops it while capture waits for the connection to drain
  // or after Stop.
  void AddEvents(CaptureEvent event);
  // Capture thread, on a screen switch: the frames of the old screen are worthless.
  void ClearQueue();
  bool queueIsEmpty();
  int64_t KbInQueue();
  size_t QueuedFrames();
  // Never waits for the queue; the thread ends after its current cycle.
  void Stop();
  // Waits for the thread's end (on the thread itself, JoinLater joins it after its end).
  void Join();

  // One cycle of the send-queue thread; public so that tests can drive the queue step by step.
  void RunCycle();

 private:
  void run();
  void DropEverything();
  void OnLargeDelivery();

  ICaptureScreenListener& listener_;
  std::shared_ptr<CaptureShared> shared_;
  std::shared_ptr<IWaiter> waiter_;
  Logger log_;

  std::mutex lock_;
  std::deque<CaptureEvent> myEvents_;  // oldest first
  int64_t kbLenghtInQueue_ = 0;        // changes with myEvents_, under lock_
  std::atomic<bool> isRunning_{true};
  // Touched by the send-queue thread only.
  int nbFailedFrameRate_ = 0;   // congestion drops since the last large delivery
  int nbSuccessFrameRate_ = 0;  // large deliveries since the last congestion drop
  std::thread thread_;
};

}  // namespace qln
