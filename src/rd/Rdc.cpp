#include "rd/Rdc.h"

#include <utility>
#include <variant>

#include "platform/Platform.h"
#include "rd/RdcTokens.h"
#include "settings/Options.h"
#include "tools/ProcessFlags.h"
#include "tools/ThreadTools.h"

namespace qln {
namespace {

// One handler per kind of record, for std::visit.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

// The release of a pressed button, at the press's position and with its modifiers
// (getMouseReleaseEvent on a copy of the press).
RdcMouseEvent ReleaseOf(const RdcMouseEvent& press) {
  RdcMouseEvent release = press;
  switch (press.EventType().value_or(eRdcMouseEvent::None)) {
    case eRdcMouseEvent::LeftDown: release.setEventType(eRdcMouseEvent::LeftUp); break;
    case eRdcMouseEvent::RightDown: release.setEventType(eRdcMouseEvent::RightUp); break;
    case eRdcMouseEvent::WheelDown: release.setEventType(eRdcMouseEvent::WheelUp); break;
    default: release.setEventType(std::nullopt); break;
  }
  return release;
}

std::shared_ptr<IInputSynthesis> MakeRobot(const RdcEnvironment& environment, const Logger& log) {
  try {
    return environment.makeRobot ? environment.makeRobot()
                                 : CurrentPlatform().CreateInputSynthesis();
  } catch (...) {
    log->error(QlnLogger::GetStrStackTrace(std::current_exception()));
    return nullptr;
  }
}

// The record when it is a mouse move: an action of Move, or none at all.
const RdcMouseEvent* MoveOf(const RdcEvent& event) {
  const auto* mouse = std::get_if<RdcMouseEvent>(&event);
  if (!mouse) return nullptr;
  const auto action = mouse->EventType();
  return action == eRdcMouseEvent::Move || action == eRdcMouseEvent::None ? mouse : nullptr;
}

// A burst of moves arrives faster than the pointer follows: a move that has not run yet and
// that a later move of the same modifiers follows at once is replaced by it, so the pointer
// goes straight to the newest position. Presses, releases, wheel turns and keys keep their
// place and order.
bool OvertakesWaitingMove(const RdcEvent& waiting, const RdcEvent& next) {
  const RdcMouseEvent* before = MoveOf(waiting);
  const RdcMouseEvent* after = MoveOf(next);
  return before && after && before->AltKeyState() == after->AltKeyState();
}

}  // namespace

Rdc::Rdc(RdcEnvironment environment)
    : log_(QlnLogger::GetLogger("Rdc")),
      screens_(environment.screens ? environment.screens : CurrentPlatform().Screens()),
      clock_(environment.clock ? environment.clock : std::make_shared<SteadyClock>()),
      override_(clock_->Now()) {
  initListCommand();
  const bool isMac = environment.isMac.value_or(Options::IsMacOsx());
  input_ = std::make_unique<RdcInput>(
      MakeRobot(environment, log_), environment.clipboard, isMac,
      RdcInput::Hooks{[this](ScreenPoint target) {
                        lastX_ = target.x;
                        lastY_ = target.y;
                      },
                      [this](std::chrono::milliseconds d) { return PauseWorker(d); },
                      environment.sharedScreen});
  if (environment.isWindows.value_or(Options::IsWindows()) && !ProcessFlags::JNAIsLoaded) {
    log_->warn("Cannot use JNA for mousemove, fallback to Robot MouseMove");
  }
}

Rdc::~Rdc() { Stop(); }

void Rdc::Start() {
  thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

void Rdc::AddEvent(std::shared_ptr<const RdcEvent> event) {
  if (!event) return;
  // While paused records are dropped; a button the remote still held was released when the
  // pause began.
  if (isPause_) return;
  {
    std::lock_guard lock(lock_);
    // Checked again under the lock that Pause empties the list with: a record accepted while
    // control was being taken back is not left behind for the next grant.
    if (isPause_) return;
    if (!myEvents_.empty() && OvertakesWaitingMove(myEvents_.back(), *event)) {
      myEvents_.back() = *event;
    } else {
      myEvents_.push_back(*event);
    }
  }
  changed_.notify_one();
}

// Asked by the worker, not by the I/O thread that receives the records: reading the pointer is
// a round trip to the window system, and at one per record a burst of remote moves would be
// replayed for seconds behind it. A release of a button the remote holds always passes, or
// the button would stay down.
bool Rdc::acceptByOverride(const RdcEvent& event) {
  if (std::exchange(firstStart_, false)) return true;
  if (ReleasesHeldButton(event)) return true;
  const auto now = clock_->Now();
  ScreenPoint pointer;
  try {
    pointer = screens_->GetPointerPosition();
    pointerUnreadable_ = false;
  } catch (...) {
    // Without the pointer there is no telling the sharer's mouse apart: remote control goes on.
    if (!std::exchange(pointerUnreadable_, true)) {
      log_->warn("Cannot read the pointer position: {}",
                 QlnLogger::GetStrStackTrace(std::current_exception()));
    }
    return true;
  }
  return override_.Accepts(pointer, ScreenPoint{lastX_, lastY_}, now);
}

// What the remote sent before the take-back and has not run yet never runs: the sharer has the
// desktop back from this moment on.
void Rdc::Pause() {
  size_t dropped = 0;
  {
    std::lock_guard lock(lock_);
    isPause_ = true;
    releaseRequested_ = true;
    dropped = myEvents_.size();
    myEvents_.clear();
    wake_ = true;
  }
  changed_.notify_one();
  if (dropped > 0) log_->debug("Control taken back: {} waiting remote events dropped", dropped);
}

void Rdc::UnPause() {
  input_->NewHandover();
  isPause_ = false;
}

size_t Rdc::PendingEvents() {
  std::lock_guard lock(lock_);
  return myEvents_.size();
}

void Rdc::RaiseNotify() {
  {
    std::lock_guard lock(lock_);
    wake_ = true;
  }
  changed_.notify_one();
}

void Rdc::Stop() {
  std::lock_guard stopping(stopMutex_);
  Pause();
  isRunning_ = false;
  RaiseNotify();
  if (thread_.joinable()) JoinOrJoinLaterIfSelf(thread_);
}

void Rdc::run() {
  SetCurrentThreadName("RdcManager");
  log_->debug("Start RdcManager");
  try {
    while (isRunning_) {
      // Taken back before the next record: what the remote holds goes up, even when control
      // was given again meanwhile.
      if (releaseRequested_.exchange(false)) releaseHeldButtons();
      // Control may be taken back while the pointer is read for the override: asked again.
      if (auto event = TakeOldest(); event && acceptByOverride(*event) && !isPause_) {
        Execute(*event);
      }
      // A record queued before the pause may have pressed a button since.
      if (isPause_) releaseHeldButtons();
      WaitWhileEmpty();
      PurgeIfBacklog();
    }
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
  {
    std::lock_guard lock(lock_);
    myEvents_.clear();
  }
  releaseHeldButtons();
  log_->debug("Stop RdcManager");
}

std::optional<RdcEvent> Rdc::TakeOldest() {
  std::lock_guard lock(lock_);
  if (myEvents_.empty() || isPause_) return std::nullopt;
  std::optional<RdcEvent> event = std::move(myEvents_.front());
  myEvents_.pop_front();
  return event;
}

// Sleeps only while nothing is queued; a record or wake-up that arrives just before is seen
// under the same lock, so none is lost.
void Rdc::WaitWhileEmpty() {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [&] { return !myEvents_.empty() || wake_ || !isRunning_; });
  wake_ = false;
}

// Execution lags: the backlog goes rather than being replayed late. A release among it whose
// press ran is still executed, so that no button stays down.
void Rdc::PurgeIfBacklog() {
  std::deque<RdcEvent> dropped;
  {
    std::lock_guard lock(lock_);
    if (myEvents_.size() < kMaxPendingEvents || !isRunning_) return;
    dropped.swap(myEvents_);
  }
  log_->warn("Too much queue Event RDC clear all events");
  for (const auto& event : dropped) {
    if (ReleasesHeldButton(event)) Execute(event);
  }
}

// One record; its failure is logged and the worker goes on with the next.
void Rdc::Execute(const RdcEvent& event) {
  try {
    std::visit(Overloaded{[this](const RdcMouseEvent& mouse) { ExecuteMouse(mouse); },
                          [this](const RdcKeyboardEvent& keyboard) {
                            input_->doRdcKeyboardEvent(keyboard);
                          }},
               event);
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

// A press counts as held from the moment it is tried (a release of a button that is up does
// no harm); a release clears it once it went through.
void Rdc::ExecuteMouse(const RdcMouseEvent& event) {
  const auto button = RdcInput::ButtonActionOf(event.EventType());
  if (button && button->press) held_[Index(button->button)] = event;
  input_->doRdcMouseEvent(event);
  if (button && !button->press) held_[Index(button->button)].reset();
}

// Control was taken back or the manager stops: every button the remote holds goes up, where it
// was pressed, once.
void Rdc::releaseHeldButtons() {
  for (auto& press : held_) {
    if (!press) continue;
    const RdcMouseEvent release = ReleaseOf(*press);
    press.reset();
    try {
      input_->doRdcMouseEvent(release);
    } catch (...) {
      log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
    }
  }
}

bool Rdc::IsHeld(MouseButton button) const { return held_[Index(button)].has_value(); }

// A release of a button the remote holds: it runs whatever else holds the records back.
bool Rdc::ReleasesHeldButton(const RdcEvent& event) const {
  const auto* mouse = std::get_if<RdcMouseEvent>(&event);
  if (!mouse) return false;
  const auto button = RdcInput::ButtonActionOf(mouse->EventType());
  return button && !button->press && IsHeld(button->button);
}

// The paste delay: a Stop ends it early (false).
bool Rdc::PauseWorker(std::chrono::milliseconds duration) {
  std::unique_lock lock(lock_);
  return !changed_.wait_for(lock, duration, [&] { return !isRunning_; });
}

}  // namespace qln
