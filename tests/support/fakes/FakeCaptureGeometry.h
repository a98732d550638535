#pragma once
// The captured-screen values as a test sets them: a list of screen rectangles, the captured
// screen's index and the one capture has been asked to switch to.
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/ICaptureGeometry.h"

namespace qln::test {

class FakeCaptureGeometry final : public ICaptureGeometry {
 public:
  // Two screens side by side: 0 at (0,0) 1920x1080, 1 at (1920,0) 1280x1024; screen 0 captured.
  explicit FakeCaptureGeometry(std::vector<ScreenRect> screens = {{0, 0, 1920, 1080},
                                                                  {1920, 0, 1280, 1024}})
      : screens_(std::move(screens)) {}

  std::atomic<int> index{0};
  std::atomic<int> pending{0};

  void SetScreens(std::vector<ScreenRect> screens) {
    std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
  }

  int currenScreenDeviceIndex() const override { return index; }
  int currenScreenDeviceIndexPending() const override { return pending; }
  int screenX() const override { return Captured().x; }
  int screenY() const override { return Captured().y; }
  int screenWidth() const override { return Captured().width; }
  int screenHeight() const override { return Captured().height; }
  ScreenRect GetRectByScreenDeviceIndex(int i) const override {
    std::lock_guard lock(mutex_);
    if (i < 0 || static_cast<size_t>(i) >= screens_.size()) {
      throw std::out_of_range("No screen " + std::to_string(i));
    }
    return screens_[static_cast<size_t>(i)];
  }
  bool isValidCoordinate(double x, double y) const override {
    const ScreenRect r = Captured();
    return r.x <= x && x <= r.x + r.width && r.y <= y && y <= r.y + r.height;
  }

 private:
  ScreenRect Captured() const { return GetRectByScreenDeviceIndex(index); }

  mutable std::mutex mutex_;
  std::vector<ScreenRect> screens_;
};

}  // namespace qln::test
