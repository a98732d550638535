#pragma once
// A timer service driven by hand: time stands still until a test advances it, and due tasks run
// on the advancing thread in deadline order (ties in the order they were scheduled).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tools/TimerService.h"

namespace qln::test {

class FakeClock final : public IClock {
 public:
  std::chrono::steady_clock::time_point Now() const override;
  void Advance(std::chrono::milliseconds by);
  void Set(std::chrono::steady_clock::time_point now);

 private:
  mutable std::mutex mutex_;
  // Not the epoch: code may use a zero time point as "never".
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

class FakeTimerService final : public ITimerService {
 public:
  // The service moves this clock as it advances; give one to share it with other components.
  explicit FakeTimerService(std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>());

  std::shared_ptr<ITimer> Schedule(std::chrono::milliseconds delay,
                                   std::function<void()> fn) override;
  std::shared_ptr<ITimer> ScheduleRepeating(std::chrono::milliseconds period,
                                            std::function<void()> fn) override;
  std::shared_ptr<ITimer> ScheduleRepeatingFrom(std::chrono::milliseconds firstDelay,
                                                std::chrono::milliseconds period,
                                                std::function<void()> fn) override;

  // Moves time forward, running every task that falls due on the way (including tasks that
  // those tasks schedule), each with the clock set to its own deadline.
  void Advance(std::chrono::milliseconds by);
  // Drops every pending task unrun (and what it holds: tasks often hold their owner, which holds
  // the service).
  void Clear();
  // Timers armed and not cancelled.
  size_t Pending() const;
  // Delay from now to the earliest pending timer.
  std::optional<std::chrono::milliseconds> NextDue() const;
  // Time advanced since the service was made.
  std::chrono::milliseconds Elapsed() const;
  const std::shared_ptr<FakeClock>& Clock() const { return clock_; }

 private:
  struct Task;
  using Key = std::pair<std::chrono::steady_clock::time_point, uint64_t>;
  std::shared_ptr<ITimer> Add(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                              std::function<void()> fn);

  std::shared_ptr<FakeClock> clock_;
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  void DropCancelled() const;  // caller holds mutex_
  mutable std::map<Key, std::shared_ptr<Task>> tasks_;
  uint64_t sequence_ = 0;
};

}  // namespace qln::test
