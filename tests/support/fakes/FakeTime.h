#pragma once
// A waiter on the fake clock whose waits return at once: workers
// with time-outs run step by step without real seconds.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "support/fakes/FakeTimerService.h"
#include "tools/Waiter.h"

namespace qln::test {

// Each wait advances the clock by its whole length, unless a Notify is pending: that ends a
// WaitForNotify at once, as a wake-up from another thread would.
class FakeWaiter final : public IWaiter {
 public:
  struct Call {
    bool sleep;  // Sleep, else WaitForNotify
    std::chrono::milliseconds duration;
    bool woken;  // WaitForNotify ended by a Notify
  };

  explicit FakeWaiter(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}

  bool WaitForNotify(std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex_);
    const bool woken = notified_ && !closed_;
    notified_ = false;
    if (!woken && !closed_) clock_->Advance(limit);
    calls_.push_back({false, limit, woken});
    return woken;
  }
  void Sleep(std::chrono::milliseconds duration) override {
    std::lock_guard lock(mutex_);
    if (!closed_) clock_->Advance(duration);
    calls_.push_back({true, duration, false});
  }
  void Notify() override {
    std::lock_guard lock(mutex_);
    notified_ = true;
  }
  void Close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  std::vector<Call> TakeCalls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  std::shared_ptr<FakeClock> clock_;
  std::mutex mutex_;
  bool notified_ = false;
  bool closed_ = false;
  std::vector<Call> calls_;
};

}  // namespace qln::test
