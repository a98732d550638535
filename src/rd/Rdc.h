#pragma once
// The remote-control manager of one sharing: it queues the remote participant's mouse and
// keyboard records while control is granted, and its worker performs them in arrival order
// through RdcInput while the sharer's own mouse is at rest. Whatever button the remote holds is
// released when control is taken back, the manager stops or its backlog is dropped.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "logger/QlnLogger.h"
#include "model/RdEvent.h"
#include "platform/IClipboard.h"
#include "platform/IInputSynthesis.h"
#include "platform/IScreens.h"
#include "rd/IRdc.h"
#include "rd/LocalUserOverride.h"
#include "rd/RdcInput.h"
#include "tools/TimerService.h"

namespace qln {

// What the manager works with; empty members get the program's own.
struct RdcEnvironment {
  // Builds the input synthesis; a failure leaves the manager without one (logged).
  std::function<std::shared_ptr<IInputSynthesis>()> makeRobot;
  // Where text that no key types is pasted from (the program's is ui/GuiClipboard); without
  // one such text is not typed (logged).
  std::shared_ptr<IClipboard> clipboard;
  // The sharer's pointer position.
  std::shared_ptr<IScreens> screens;
  // The captured screen, in desktop coordinates: remote positions are kept on it, so that the
  // participant never reaches a screen that is not shared. Empty, or a screen without area
  // (capture not built yet): the whole desktop.
  std::function<ScreenRect()> sharedScreen;
  std::shared_ptr<const IClock> clock;
  std::optional<bool> isMac;      // default: the system this runs on
  std::optional<bool> isWindows;  // default: the system this runs on
};

class Rdc final : public IRdc, public std::enable_shared_from_this<Rdc> {
 public:
  // A backlog this long is dropped rather than replayed late.
  static constexpr size_t kMaxPendingEvents = 10;

  explicit Rdc(RdcEnvironment environment = {});
  ~Rdc() override;
  Rdc(const Rdc&) = delete;
  Rdc& operator=(const Rdc&) = delete;

  // Starts the worker, which keeps the manager alive until Stop.
  void Start() override;
  // I/O thread: queues the record, or drops it while paused. Whether the sharer's mouse is in
  // use is the worker's question, asked when the record's turn comes.
  void AddEvent(std::shared_ptr<const RdcEvent> event) override;
  bool IsPause() const override { return isPause_; }
  // Withholds control: the records still waiting are dropped, and a button the remote holds is
  // released at once by the worker.
  void Pause() override;
  // Gives control; a position off the shared screen is logged once again in this handover.
  void UnPause() override;
  // Ends the worker and waits for it: never on the GUI thread, whose help the worker may be
  // waiting for (the clipboard). Idempotent.
  void Stop() override;
  // Wakes the worker; never blocks.
  void RaiseNotify();
  // How many records wait for the worker.
  size_t PendingEvents();

 private:
  void run();
  bool acceptByOverride(const RdcEvent& event);
  bool ReleasesHeldButton(const RdcEvent& event) const;
  std::optional<RdcEvent> TakeOldest();
  void WaitWhileEmpty();
  void PurgeIfBacklog();
  void Execute(const RdcEvent& event);
  void ExecuteMouse(const RdcMouseEvent& event);
  void releaseHeldButtons();
  bool PauseWorker(std::chrono::milliseconds duration);
  bool IsHeld(MouseButton button) const;
  static size_t Index(MouseButton button) { return static_cast<size_t>(button); }

  Logger log_;
  std::shared_ptr<IScreens> screens_;
  std::shared_ptr<const IClock> clock_;
  std::unique_ptr<RdcInput> input_;

  std::mutex lock_;  // guards myEvents_ and wake_, and orders isPause_ against them
  std::condition_variable changed_;
  std::deque<RdcEvent> myEvents_;  // oldest first
  bool wake_ = false;  // sticky: a RaiseNotify while the worker is busy ends its next wait

  std::atomic<bool> isRunning_{true};
  std::atomic<bool> isPause_{true};
  bool firstStart_ = true;  // the worker's first record runs wherever the pointer is; worker only
  // Where the last mouse record sent the pointer.
  std::atomic<int> lastX_{-1};
  std::atomic<int> lastY_{-1};
  LocalUserOverride override_;  // worker only
  bool pointerUnreadable_ = false;  // logged once per streak of failed reads; worker only
  // Set by every Pause, taken by the worker: a pause that an UnPause follows at once still
  // releases the buttons the remote held.
  std::atomic<bool> releaseRequested_{false};

  // Buttons the remote pressed and has not released (the press as executed), by MouseButton;
  // worker only. A release of one of them passes the override.
  std::array<std::optional<RdcMouseEvent>, 3> held_;

  std::mutex stopMutex_;  // one Stop joins
  std::thread thread_;
};

}  // namespace qln
