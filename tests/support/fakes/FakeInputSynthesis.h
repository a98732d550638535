#pragma once
// Input synthesis that records what it is asked, one line per call ("move 100,200",
// "press Left", "key+ 17", "key- 17", "wheel -1", "numlock off"), and can be told to fail a
// call or to hold the caller inside a call until the test lets it go.
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/IInputSynthesis.h"

namespace qln::test {

class FakeInputSynthesis final : public IInputSynthesis {
 public:
  ScreenRect DesktopBounds() override {
    std::lock_guard lock(mutex_);
    return desktop_;
  }
  void MovePointer(ScreenPoint p) override {
    Record("move " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  void PressButton(MouseButton button) override { Record("press " + Name(button)); }
  void ReleaseButton(MouseButton button) override { Record("release " + Name(button)); }
  void TurnWheel(int notches) override { Record("wheel " + std::to_string(notches)); }
  void PressKey(int keyCode) override { Record("key+ " + std::to_string(keyCode)); }
  void ReleaseKey(int keyCode) override { Record("key- " + std::to_string(keyCode)); }
  bool IsNumLockOn() override {
    Record("numlock?");
    std::lock_guard lock(mutex_);
    return numLock_;
  }
  void SetNumLock(bool on) override {
    Record(on ? "numlock on" : "numlock off");
    std::lock_guard lock(mutex_);
    numLock_ = on;
  }

  // Every call whose line equals `line` throws (after being recorded).
  void FailOn(std::string line) {
    std::lock_guard lock(mutex_);
    failOn_.push_back(std::move(line));
  }
  // The next call whose line equals `line` waits inside until Open(); Entered() tells when a
  // caller is waiting there.
  void HoldOn(std::string line) {
    std::lock_guard lock(mutex_);
    holdOn_ = std::move(line);
    held_ = false;
  }
  bool Entered() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    holdOn_.clear();
    changed_.notify_all();
  }
  void SetNumLockState(bool on) {
    std::lock_guard lock(mutex_);
    numLock_ = on;
  }
  void SetDesktop(ScreenRect desktop) {
    std::lock_guard lock(mutex_);
    desktop_ = desktop;
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> TakeCalls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  static std::string Name(MouseButton button) {
    switch (button) {
      case MouseButton::Left: return "Left";
      case MouseButton::Middle: return "Middle";
      case MouseButton::Right: return "Right";
    }
    return "?";
  }

  void Record(const std::string& line) {
    std::unique_lock lock(mutex_);
    calls_.push_back(line);
    if (!holdOn_.empty() && line == holdOn_) {
      held_ = true;
      changed_.wait(lock, [&] { return holdOn_.empty(); });
    }
    for (const auto& failing : failOn_) {
      if (failing == line) throw std::runtime_error("synthesis refused: " + line);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<std::string> failOn_;
  std::string holdOn_;
  bool held_ = false;
  bool numLock_ = false;
  ScreenRect desktop_{0, 0, 1920, 1080};
};

}  // namespace qln::test
