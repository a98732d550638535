#pragma once
// The sharer's own mouse, reported to the orchestrator: a polling thread samples the pointer
// ten times a second and reports moves inside the captured screen; the global input hook
// reports presses anywhere, wheel turns inside the captured screen and the release of Escape.
// Everything travels through one bounded queue served by the mouse-dispatch thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <variant>

#include "capture/ICaptureMouseListener.h"
#include "capture/ICaptureNative.h"
#include "logger/QlnLogger.h"
#include "model/ICaptureGeometry.h"
#include "model/NativeEvent.h"
#include "platform/IGlobalScreen.h"
#include "platform/IScreens.h"
#include "tools/BoundedEventWorker.h"
#include "tools/TimerService.h"
#include "tools/Waiter.h"

namespace qln {

// One report on its way to the orchestrator.
using QueuedNativeEvent = std::variant<NativeMouseMoveEvent, NativeMousePressEvent,
                                       NativeMouseWheelEvents, NativeEscapePressEvent>;
using mouseEventDispatcher = BoundedEventWorker<QueuedNativeEvent>;

// What the input reporting runs on; every empty member means the real one.
struct CaptureNativeEnvironment {
  std::shared_ptr<IScreens> screens;    // the pointer position
  std::shared_ptr<IGlobalScreen> hook;  // the global input hook
  std::shared_ptr<IWaiter> waiter;      // the polling thread's waits
  std::shared_ptr<const IClock> clock;  // the steady clock
  bool isMac = false;                   // the hook waits for the first handover
  // The captured screen the pointer is reported in; empty: one that stays all 0.
  std::shared_ptr<const ICaptureGeometry> geometry;
};

class CaptureNative final : public ICaptureNative,
                            public INativeInputListener,
                            public std::enable_shared_from_this<CaptureNative> {
 public:
  static constexpr int captureRate = 10;  // pointer samples per second
  static constexpr std::chrono::milliseconds kPollInterval{1000 / captureRate};
  // Waiting reports that are dropped all at once rather than delivered late.
  static constexpr size_t kMaxQueuedEvents = 30;

  using Environment = CaptureNativeEnvironment;

  // Builds it and starts its mouse-dispatch thread. The listener must outlive Join.
  static std::shared_ptr<CaptureNative> Create(ICaptureMouseListener& listener,
                                               Environment environment = {});
  ~CaptureNative() override;
  CaptureNative(const CaptureNative&) = delete;
  CaptureNative& operator=(const CaptureNative&) = delete;

  // ICaptureNative
  void run() override;
  // One cycle of the polling thread: park while paused, sample, sleep out the 100 ms. Public so
  // that tests can drive the loop on a fake clock.
  void RunCycle();
  void Pause() override;
  void UnPause() override;
  void Stop() override;
  void Join() override;
  void registerNativeListener(bool force) override;
  void registerNativeListener() { registerNativeListener(false); }
  void unRegisterNativeListener();

  // Desktop coordinates inside the captured screen, both bounds inclusive.
  bool isValidCoordinate(double x, double y) const;
  // Desktop coordinates relative to the captured screen's origin.
  double getXByScreen(int x) const;
  double getYByScreen(int y) const;

  // The hook's reports, on its thread.
  void nativeMousePressed(int x, int y, int button) override;
  void nativeMouseWheelMoved(int x, int y, int rotation) override;
  void nativeKeyReleased(NativeKey key) override;

  bool IsRegistered() const { return nativeIsRegister_; }
  // Blocks until no registration or unregistration of the hook is under way (for tests and
  // for an orderly end).
  void WaitForHookIdle();

 private:
  CaptureNative(ICaptureMouseListener& listener, Environment environment);
  void PollOnce();
  void Queue(QueuedNativeEvent event);
  void RegisterHook();
  void UnregisterHook();
  void HookWorkDone();
  void JoinHookWork();
  static void Deliver(ICaptureMouseListener& listener, QueuedNativeEvent& event);
  static std::shared_ptr<mouseEventDispatcher> MakeDispatcher(ICaptureMouseListener& listener);

  Logger log_;
  Environment env_;
  std::shared_ptr<mouseEventDispatcher> eventsDispatcher_;

  // Polling thread only.
  double curX_ = 0, curY_ = 0;
  double lastX_ = 0, lastY_ = 0;

  std::atomic<bool> isActive_{true};
  std::atomic<bool> isPause_{false};
  std::atomic<bool> nativeIsRegister_{false};

  // This object's registrations and unregistrations run one at a time, in the order asked, so
  // that an unregistration can never overtake the registration it undoes.
  std::mutex hookMutex_;
  std::mutex stateMutex_;          // guards the two values below
  std::condition_variable hookIdle_;
  bool registering_ = false;       // a registration thread is under way
  int hookThreads_ = 0;            // registration and unregistration threads under way
  // Every registration and unregistration thread started, joined by Join and the destructor.
  std::vector<std::thread> hookWorkers_;
};

}  // namespace qln
