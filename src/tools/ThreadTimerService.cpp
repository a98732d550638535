#include "tools/ThreadTimerService.h"

#include <condition_variable>
#include <cstdio>
#include <exception>

#include "logger/ThreadName.h"
#include "tools/ThreadTools.h"

namespace qln {
namespace {

// What a timer's thread and its handle share. The cancelled flag is sticky, so a Cancel that
// comes while the thread is not yet waiting is not lost.
struct TimerState {
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  // Set by the timer's thread as its last step; the thread owns this state with its handle.
  std::atomic<bool> finished{false};
};

class TimerHandle final : public ITimer {
 public:
  explicit TimerHandle(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  void Cancel() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->cancelled = true;
    }
    state_->wake.notify_all();
  }

 private:
  std::shared_ptr<TimerState> state_;
};

// Waits until the deadline or a cancel; true when the deadline came first.
bool WaitUntil(TimerState& state, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state.mutex);
  return !state.wake.wait_until(lock, deadline, [&] { return state.cancelled; });
}

// Owners catch and log their own failures; this is the last guard so that a task's failure
// never ends the process from a timer thread.
void RunGuarded(const std::function<void()>& fn, const std::string& name) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: timer task failed: %s\n", name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: timer task failed\n", name.c_str());
  }
}

}  // namespace

struct ThreadTimerService::Entry {
  std::shared_ptr<TimerState> state = std::make_shared<TimerState>();
  std::thread thread;
};

ThreadTimerService::ThreadTimerService(std::string threadName)
    : threadName_(std::move(threadName)) {}

ThreadTimerService::~ThreadTimerService() {
  std::list<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;  // a run still in progress arms nothing more
    entries.swap(entries_);
  }
  for (auto& entry : entries) TimerHandle(entry->state).Cancel();
  // The last owner may let go inside a timer's own run: that thread cannot wait for itself and
  // is joined later, touching after the run only the state it shares with its handle.
  for (auto& entry : entries) JoinOrJoinLaterIfSelf(entry->thread);
}

std::shared_ptr<ITimer> ThreadTimerService::Schedule(std::chrono::milliseconds delay,
                                                     std::function<void()> fn) {
  return Start(delay, std::chrono::milliseconds(0), std::move(fn));
}

std::shared_ptr<ITimer> ThreadTimerService::ScheduleRepeating(std::chrono::milliseconds period,
                                                              std::function<void()> fn) {
  return Start(period, period, std::move(fn));
}

std::shared_ptr<ITimer> ThreadTimerService::ScheduleRepeatingFrom(
    std::chrono::milliseconds firstDelay, std::chrono::milliseconds period,
    std::function<void()> fn) {
  return Start(firstDelay, period, std::move(fn));
}

std::shared_ptr<ITimer> ThreadTimerService::Start(std::chrono::milliseconds delay,
                                                  std::chrono::milliseconds period,
                                                  std::function<void()> fn) {
  auto entry = std::make_shared<Entry>();
  std::lock_guard lock(mutex_);
  if (closing_) {
    // Armed by a run while the service goes: it never runs.
    TimerHandle(entry->state).Cancel();
    return std::make_shared<TimerHandle>(entry->state);
  }
  ReapFinished();
  const std::string name = threadName_ + "-" + std::to_string(++counter_);
  entry->thread = std::thread([state = entry->state, delay, period, name, fn = std::move(fn)] {
    SetCurrentThreadName(name);
    auto deadline = std::chrono::steady_clock::now() + delay;
    while (WaitUntil(*state, deadline)) {
      RunGuarded(fn, name);
      if (period.count() <= 0) break;
      // Fixed delay between runs: the next period starts when this run has ended.
      deadline = std::chrono::steady_clock::now() + period;
    }
    state->finished = true;
  });
  entries_.push_back(entry);
  return std::make_shared<TimerHandle>(entry->state);
}

void ThreadTimerService::ReapFinished() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if ((*it)->state->finished) {
      (*it)->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qln
