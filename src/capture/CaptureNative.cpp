/*
 * Turns the sharer's pointer position and the callbacks of the global hook into events for one
 * listener. The polling loop and the hook callbacks feed the same dispatcher, whose handler calls
 * the listener through Deliver. The hook is registered and unregistered on short-lived worker
 * threads, which take hookMutex_ for the work and stateMutex_ for the bookkeeping. Stop ends the
 * polling and requests the unregistration without waiting; Join then waits for the dispatcher and
 * the workers.
 */
#include "capture/CaptureNative.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "capture/CaptureGeometry.h"
#include "platform/Platform.h"
#include "tools/ThreadTools.h"

namespace qln {
namespace {

// A paused polling thread rechecks its flags at least this often, whatever wakes it.
constexpr std::chrono::hours kParkLimit{1};

}  // namespace

std::shared_ptr<CaptureNative> CaptureNative::Create(ICaptureMouseListener& listener,
                                                     Environment environment) {
  // The hook workers use shared_from_this, which needs an owning shared_ptr; the private
  // constructor makes this function the way to get one.
  std::shared_ptr<CaptureNative> native(new CaptureNative(listener, std::move(environment)));
  native->eventsDispatcher_->Start();
  return native;
}

CaptureNative::CaptureNative(ICaptureMouseListener& listener, Environment environment)
    : log_(QlnLogger::GetLogger("CaptureNative")), env_(std::move(environment)) {
  if (!env_.screens) env_.screens = CurrentPlatform().Screens();
  if (!env_.hook) env_.hook = CurrentPlatform().GlobalScreen();
  if (!env_.waiter) env_.waiter = std::make_shared<Waiter>();
  if (!env_.clock) env_.clock = std::make_shared<SteadyClock>();
  if (!env_.geometry) env_.geometry = std::make_shared<CaptureGeometry>();
  eventsDispatcher_ = MakeDispatcher(listener);
}

std::shared_ptr<mouseEventDispatcher> CaptureNative::MakeDispatcher(
    ICaptureMouseListener& listener) {
  // The handler captures the listener's address and not this object, so the dispatcher holds no
  // share of its owner and no ownership cycle arises.
  return std::make_shared<mouseEventDispatcher>(
      "mouseEventDispatcher", kMaxQueuedEvents, QlnLogger::GetLogger("mouseEventDispatcher"),
      mouseEventDispatcher::Texts{{},
                                  "Too much queue Event mouse clear all events",
                                  "Stop mouseEventDispatcher",
                                  "Success mouseEventDispatcher stopped"},
      [target = &listener](QueuedNativeEvent& event) { Deliver(*target, event); });
}

CaptureNative::~CaptureNative() {
  eventsDispatcher_->Stop();
  eventsDispatcher_->Join();
  // A worker holds a share of this object, so the destructor may run on a worker; JoinHookWork
  // allows for joining its own thread.
  JoinHookWork();
}

void CaptureNative::Deliver(ICaptureMouseListener& listener, QueuedNativeEvent& event) {
  // One branch is compiled in for each event type of the variant. A type added to
  // QueuedNativeEvent needs a branch here, or its events reach no listener call.
  std::visit(
      [&listener](auto& e) {
        using Event = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Event, NativeMouseMoveEvent>) listener.OnMouseMoved(e);
        if constexpr (std::is_same_v<Event, NativeMousePressEvent>) listener.OnMousePressed(e);
        if constexpr (std::is_same_v<Event, NativeMouseWheelEvents>) {
          listener.OnMouseWheelMoved(e);
        }
        if constexpr (std::is_same_v<Event, NativeEscapePressEvent>) listener.OnEscapePress(e);
      },
      event);
}

// ---- polling --------------------------------------------------------------------------------

void CaptureNative::run() {
  try {
    log_->debug("Thread CaptureNative started");
    registerNativeListener();
    while (isActive_) RunCycle();
    log_->debug("Thread CaptureNative stopped");
  } catch (...) {
    log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
  }
}

void CaptureNative::RunCycle() {
  // Taken before the parking loop, so time spent paused counts: a cycle parked for over 100 ms
  // samples once and then sleeps 0 ms. A normal cycle that took 30 ms sleeps 70.
  const auto start = env_.clock->Now();
  while (isPause_ && isActive_) env_.waiter->WaitForNotify(kParkLimit);
  if (!isActive_) return;
  PollOnce();
  // Updated even when the position was outside the screen or nothing was queued, so that each
  // sample is compared with the one before it. If the position could not be read, curX_ and curY_
  // keep their old values and no move is invented.
  lastX_ = curX_;
  lastY_ = curY_;
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock->Now() - start);
  env_.waiter->Sleep(std::max(kPollInterval - took, std::chrono::milliseconds{0}));
}

void CaptureNative::PollOnce() {
  try {
    const ScreenPoint position = env_.screens->GetPointerPosition();
    curX_ = position.x;
    curY_ = position.y;
    // Both positions start at 0, so a pointer resting at (0, 0) is not reported until it moves.
    if ((curX_ != lastX_ || curY_ != lastY_) && isValidCoordinate(curX_, curY_)) {
      Queue(NativeMouseMoveEvent(getXByScreen(position.x), getYByScreen(position.y)));
    }
  } catch (const std::exception& e) {
    log_->error(QlnLogger::GetStrStackTrace(e));
  }
}

void CaptureNative::Queue(QueuedNativeEvent event) { eventsDispatcher_->Add(std::move(event)); }

void CaptureNative::Pause() { isPause_ = true; }

void CaptureNative::UnPause() {
  // Cleared before the notification: a thread woken while the flag was still set would park again,
  // for up to kParkLimit.
  isPause_ = false;
  env_.waiter->Notify();
}

void CaptureNative::Stop() {
  log_->debug("Stop CaptureNative");
  // Must come first: the polling thread that Close wakes leaves its loop on this flag, and a
  // registration worker still waiting for its turn skips the hook.
  isActive_ = false;
  env_.waiter->Close();
  unRegisterNativeListener();
  eventsDispatcher_->Stop();
}

void CaptureNative::Join() {
  eventsDispatcher_->Join();
  // The unregistration that Stop started, and any registration before it.
  JoinHookWork();
}

bool CaptureNative::isValidCoordinate(double x, double y) const {
  return env_.geometry->isValidCoordinate(x, y);
}

double CaptureNative::getXByScreen(int x) const {
  // With the captured screen's origin at x = 1920, desktop x 2000 gives 80 and 1900 gives -20.
  // Negative results do reach the listener, since presses are not limited to the screen.
  return static_cast<double>(x) - env_.geometry->screenX();
}

double CaptureNative::getYByScreen(int y) const {
  return static_cast<double>(y) - env_.geometry->screenY();
}

// ---- the hook's reports ---------------------------------------------------------------------

void CaptureNative::nativeMousePressed(int x, int y, int button) {
  if (isPause_) return;
  // Presses anywhere count: a press outside the captured screen still closes the pop-ups.
  Queue(NativeMousePressEvent(getXByScreen(x), getYByScreen(y), GeteMouseButton(button)));
}

void CaptureNative::nativeMouseWheelMoved(int x, int y, int rotation) {
  if (isPause_ || !isValidCoordinate(x, y)) return;
  Queue(NativeMouseWheelEvents(getXByScreen(x), getYByScreen(y),
                               GeteMouseWheelDirection(rotation)));
}

void CaptureNative::nativeKeyReleased(NativeKey key) {
  if (isPause_ || key != NativeKey::Escape) return;
  Queue(NativeEscapePressEvent());
}

// ---- hook registration ----------------------------------------------------------------------

void CaptureNative::registerNativeListener(bool force) {
  // On a Mac an unforced call, like the one in run, does nothing; the hook then waits for a call
  // with force set.
  if (nativeIsRegister_ || (env_.isMac && !force)) return;
  {
    std::lock_guard lock(stateMutex_);
    // One registration at a time: a second one would only find this listener registered.
    if (registering_ || !isActive_) return;
    registering_ = true;
    // Counted before the thread exists, so WaitForHookIdle cannot see 0 between the request and
    // the worker's first step.
    ++hookThreads_;
    hookWorkers_.emplace_back([self = shared_from_this()] { self->RegisterHook(); });
  }
}

void CaptureNative::unRegisterNativeListener() {
  {
    // Stop clears isActive_ before taking this lock. A registration request therefore either came
    // earlier and shows in one of the two flags, or finds isActive_ false and starts no thread.
    std::lock_guard lock(stateMutex_);
    // A registration under way is undone too: it runs before this, under the same lock.
    if (!nativeIsRegister_ && !registering_) return;
    ++hookThreads_;
    hookWorkers_.emplace_back([self = shared_from_this()] { self->UnregisterHook(); });
  }
}

void CaptureNative::RegisterHook() {
  {
    std::lock_guard hook(hookMutex_);
    // Stopped before this thread got its turn: the unregistration has run or waits behind us,
    // and nothing may be registered after it.
    if (isActive_) {
      try {
        log_->debug("Try registerNativeHook");
        env_.hook->LoadLib();
        env_.hook->registerNativeHook(shared_from_this());
        log_->debug("Success registerNativeHook");
        nativeIsRegister_ = true;
      } catch (...) {
        log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
      }
    }
  }
  {
    std::lock_guard lock(stateMutex_);
    // Cleared only after nativeIsRegister_ was set, so unRegisterNativeListener sees at least one
    // of the two flags for a successful registration.
    registering_ = false;
  }
  HookWorkDone();
}

void CaptureNative::UnregisterHook() {
  {
    std::lock_guard hook(hookMutex_);
    try {
      log_->debug("Try unregisterNativeHook");
      // The hook itself is asked, because the registration being undone may have failed or been
      // skipped.
      if (env_.hook->isNativeHookRegistered(*this)) env_.hook->unregisterNativeHook(*this);
      nativeIsRegister_ = false;
      log_->debug("Success unregisterNativeHook");
    } catch (...) {
      log_->error(QlnLogger::GetStrStackTrace(std::current_exception()));
    }
  }
  HookWorkDone();
}

// Reached after success, failure and a skipped registration alike, so hookThreads_ returns to 0
// and WaitForHookIdle can end.
void CaptureNative::HookWorkDone() {
  {
    std::lock_guard lock(stateMutex_);
    --hookThreads_;
  }
  hookIdle_.notify_all();
}

void CaptureNative::JoinHookWork() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(stateMutex_);
    // Taken out under the lock but joined without it: a worker needs stateMutex_ to finish, so
    // joining while holding it would deadlock.
    workers.swap(hookWorkers_);
  }
  for (auto& worker : workers) JoinOrJoinLaterIfSelf(worker);
}

void CaptureNative::WaitForHookIdle() {
  std::unique_lock lock(stateMutex_);
  hookIdle_.wait(lock, [this] { return hookThreads_ == 0; });
}

}  // namespace qln
