/*
 * Tasks wait in a map sorted by deadline and then by sequence number, and the public scheduling
 * calls all feed it through Add. Advance takes out the earliest due entry, sets the shared clock
 * to its deadline and runs it, over and over until nothing is due by the target. Cancelling only
 * flags a task; the flagged entries are erased the next time Advance, Pending or NextDue looks at
 * the map.
 */
#include "support/fakes/FakeTimerService.h"

#include <atomic>
#include <functional>

namespace qln::test {

std::chrono::steady_clock::time_point FakeClock::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::Advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  now_ += by;
}

void FakeClock::Set(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  now_ = now;
}

struct FakeTimerService::Task {
  std::function<void()> fn;
  std::chrono::milliseconds period{0};  // 0: one-shot
  // Atomic because the handle sets it without taking the service's mutex.
  std::atomic<bool> cancelled{false};
};

namespace {

class FakeTimer final : public ITimer {
 public:
  explicit FakeTimer(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  void Cancel() override { cancel_(); }

 private:
  std::function<void()> cancel_;
};

}  // namespace

FakeTimerService::FakeTimerService(std::shared_ptr<FakeClock> clock)
    : clock_(std::move(clock)), start_(clock_->Now()) {}

std::shared_ptr<ITimer> FakeTimerService::Schedule(std::chrono::milliseconds delay,
                                                   std::function<void()> fn) {
  return Add(delay, std::chrono::milliseconds(0), std::move(fn));
}

std::shared_ptr<ITimer> FakeTimerService::ScheduleRepeating(std::chrono::milliseconds period,
                                                            std::function<void()> fn) {
  // The first run comes one full period from now, not at once.
  return Add(period, period, std::move(fn));
}

std::shared_ptr<ITimer> FakeTimerService::ScheduleRepeatingFrom(
    std::chrono::milliseconds firstDelay, std::chrono::milliseconds period,
    std::function<void()> fn) {
  return Add(firstDelay, period, std::move(fn));
}

std::shared_ptr<ITimer> FakeTimerService::Add(std::chrono::milliseconds delay,
                                              std::chrono::milliseconds period,
                                              std::function<void()> fn) {
  auto task = std::make_shared<Task>();
  task->fn = std::move(fn);
  task->period = period;
  {
    std::lock_guard lock(mutex_);
    // The sequence number keeps keys unique: without it, a second task with the same deadline
    // would replace the first.
    tasks_[{clock_->Now() + delay, sequence_++}] = task;
  }
  // The handle only marks the task, so it stays safe to cancel after the service is gone; it
  // holds it weakly, as tasks often hold the owner of their handle.
  return std::make_shared<FakeTimer>([weak = std::weak_ptr<Task>(task)] {
    if (auto t = weak.lock()) t->cancelled = true;
  });
}

void FakeTimerService::Advance(std::chrono::milliseconds by) {
  const auto target = clock_->Now() + by;
  while (true) {
    std::shared_ptr<Task> task;
    std::chrono::steady_clock::time_point due;
    {
      // The lock covers only the picking. The callback runs after its release, so it may schedule
      // or query timers without deadlocking.
      std::lock_guard lock(mutex_);
      DropCancelled();
      if (tasks_.empty() || tasks_.begin()->first.first > target) break;
      due = tasks_.begin()->first.first;
      task = tasks_.begin()->second;
      tasks_.erase(tasks_.begin());
      // The next run counts from the deadline and is queued before the callback, so a callback
      // that cancels its own timer also stops that run. With a period of 30 ms, Advance(100) from
      // the start runs it at 30, 60 and 90 and leaves 120 queued.
      if (task->period.count() > 0) tasks_[{due + task->period, sequence_++}] = task;
    }
    clock_->Set(due);
    if (!task->cancelled) task->fn();
  }
  clock_->Set(target);
}

void FakeTimerService::DropCancelled() const {
  std::erase_if(tasks_, [](const auto& entry) { return entry.second->cancelled.load(); });
}

void FakeTimerService::Clear() {
  // Declared outside the lock's scope, so callbacks and what they hold are destroyed after the
  // mutex is released; their destructors may call the service.
  std::map<Key, std::shared_ptr<Task>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }
}

size_t FakeTimerService::Pending() const {
  std::lock_guard lock(mutex_);
  DropCancelled();
  return tasks_.size();
}

// Negative when the shared clock was moved directly past a deadline: due at 30 ms with the clock
// at 50 gives -20.
std::optional<std::chrono::milliseconds> FakeTimerService::NextDue() const {
  std::lock_guard lock(mutex_);
  DropCancelled();
  if (tasks_.empty()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(tasks_.begin()->first.first -
                                                               clock_->Now());
}

std::chrono::milliseconds FakeTimerService::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - start_);
}

}  // namespace qln::test
