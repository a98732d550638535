#pragma once
// A global hook driven by the test: it counts starts and stops, can refuse LoadLib or the start,
// and delivers the presses, wheel turns and key releases the test makes up, as a platform's
// hook thread would.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/GlobalScreenBase.h"

namespace qln::test {

class FakeGlobalScreen final : public GlobalScreenBase {
 public:
  ~FakeGlobalScreen() override { Shutdown(); }

  void LoadLib() override {
    std::unique_lock lock(mutex_);
    ++loadLibCalls_;
    // A test may hold registrations here to line up a race.
    gateChanged_.wait(lock, [this] { return !holdLoadLib_; });
    if (loadLibFailure_) throw NativeHookException(*loadLibFailure_);
  }

  // nullopt lets LoadLib pass.
  void FailLoadLib(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    loadLibFailure_ = std::move(reason);
  }
  void FailStart(bool fail) { failStart_ = fail; }
  // While held, LoadLib waits (registrations stop there).
  void HoldLoadLib(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holdLoadLib_ = hold;
    }
    gateChanged_.notify_all();
  }
  // The hook ended by itself, as when its display goes away.
  void Die() { alive_ = false; }

  void Press(int x, int y, int button) { DeliverMousePressed(x, y, button); }
  void Wheel(int x, int y, int rotation) { DeliverMouseWheelMoved(x, y, rotation); }
  void Release(NativeKey key) { DeliverKeyReleased(key); }

  int Starts() const { return starts_; }
  int Stops() const { return stops_; }
  int LoadLibCalls() {
    std::lock_guard lock(mutex_);
    return loadLibCalls_;
  }

 protected:
  void StartHook() override {
    if (failStart_) throw NativeHookException("hook refused by the test");
    ++starts_;
    alive_ = true;
  }
  void StopHook() override { ++stops_; }
  bool HookAlive() const override { return alive_; }

 private:
  std::mutex mutex_;
  std::condition_variable gateChanged_;
  std::optional<std::string> loadLibFailure_;
  bool holdLoadLib_ = false;
  int loadLibCalls_ = 0;
  std::atomic<bool> failStart_{false};
  std::atomic<bool> alive_{true};
  std::atomic<int> starts_{0};
  std::atomic<int> stops_{0};
};

}  // namespace qln::test
