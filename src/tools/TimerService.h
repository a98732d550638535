#pragma once
// One-shot and repeating timers behind an interface, so that components with time-outs can be
// driven by a fake clock in tests instead of waiting for real seconds.
#include <chrono>
#include <functional>
#include <memory>

namespace qln {

class ITimer {
 public:
  virtual ~ITimer() = default;
  // Safe from any thread, including from inside the timer's own callback; idempotent.
  virtual void Cancel() = 0;
};

class ITimerService {
 public:
  virtual ~ITimerService() = default;
  // Runs fn once after delay, on a thread of the service (never on the caller's). Dropping the
  // returned handle does not cancel the timer; only Cancel does.
  virtual std::shared_ptr<ITimer> Schedule(std::chrono::milliseconds delay,
                                           std::function<void()> fn) = 0;
  // Runs fn every period, the first time after period.
  virtual std::shared_ptr<ITimer> ScheduleRepeating(std::chrono::milliseconds period,
                                                    std::function<void()> fn) = 0;
  // Runs fn after firstDelay (0: at once, still on a thread of the service), then every period.
  virtual std::shared_ptr<ITimer> ScheduleRepeatingFrom(std::chrono::milliseconds firstDelay,
                                                        std::chrono::milliseconds period,
                                                        std::function<void()> fn) = 0;
};

// The steady clock behind intervals, injectable for tests.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
};

class SteadyClock final : public IClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace qln
