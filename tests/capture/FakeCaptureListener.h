#pragma once
// The orchestrator's side of capture, recorded: pointer-window calls, size reports, delivered
// frames and pause reports, with a scripted count of pending video messages.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture/ICaptureScreenListener.h"

namespace qln::test {

class FakeCaptureListener final : public ICaptureScreenListener {
 public:
  std::atomic<int64_t> pending{0};
  // Hooks run inside the listener call, on the caller's thread.
  std::function<void(int, int)> onResChange;
  std::function<void()> onShow;
  std::function<void(const CaptureEvent&)> onCaptureEvent;

  void CurrentScreenResChange(int width, int height) override {
    Record("res " + std::to_string(width) + "x" + std::to_string(height));
    if (onResChange) onResChange(width, height);
  }
  void HidePointerCursor() override { Record("hide"); }
  void ShowPointerCursor() override {
    Record("show");
    if (onShow) onShow();
  }
  int64_t LengthPendingVideoMsg() override { return pending; }
  void OnCaptureEvent(const CaptureEvent& event) override {
    if (onCaptureEvent) onCaptureEvent(event);
    std::lock_guard lock(mutex_);
    frames_.push_back(event);  // a copy shares the bytes, so they outlive the queue's Clear
  }
  void OnLastVideoSend(int64_t timestamp) override {
    std::lock_guard lock(mutex_);
    lastSends_.push_back(timestamp);
  }

  std::vector<std::string> TakeCalls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  std::vector<CaptureEvent> TakeFrames() {
    std::lock_guard lock(mutex_);
    return std::exchange(frames_, {});
  }
  size_t FrameCount() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }
  std::vector<int64_t> TakeLastSends() {
    std::lock_guard lock(mutex_);
    return std::exchange(lastSends_, {});
  }

 private:
  void Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<CaptureEvent> frames_;
  std::vector<int64_t> lastSends_;
};

}  // namespace qln::test
