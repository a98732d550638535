#pragma once
// Scripted screens: a list that tests change at will, and a grabber that returns a grey picture
// with a 16 x 16 spot of the current colour in its top left corner (one block changes when the
// colour does) or, in noise mode, a picture of random pixels seeded by the colour; grabs can
// fail and can cost time on a fake clock.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/IScreens.h"
#include "support/fakes/FakeTime.h"

namespace qln::test {

class FakeScreens final : public IScreens, public std::enable_shared_from_this<FakeScreens> {
 public:
  static ScreenInfo Screen(std::string id, int x, int y, int width, int height) {
    return {std::move(id), {x, y, width, height}, width, height};
  }

  explicit FakeScreens(std::vector<ScreenInfo> screens, size_t defaultIndex = 0)
      : screens_(std::move(screens)), defaultIndex_(defaultIndex) {}

  std::vector<ScreenInfo> GetScreens() override {
    std::lock_guard lock(mutex_);
    return screens_;
  }
  ScreenInfo GetDefaultScreen() override {
    std::lock_guard lock(mutex_);
    if (defaultIndex_ >= screens_.size()) throw std::runtime_error("no screens");
    return screens_[defaultIndex_];
  }
  std::unique_ptr<IScreenGrabber> CreateGrabber() override {
    return std::make_unique<Grabber>(shared_from_this());
  }

  ScreenPoint GetPointerPosition() override {
    std::function<void()> onRead;
    {
      std::lock_guard lock(mutex_);
      ++pointerReads_;
      onRead = onPointerRead_;
    }
    if (onRead) onRead();
    std::lock_guard lock(mutex_);
    if (!pointer_) throw std::runtime_error("no pointer");
    return *pointer_;
  }
  // Runs inside every pointer read, on the reader's thread, before the position is returned.
  void OnPointerRead(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    onPointerRead_ = std::move(action);
  }

  size_t PointerReads() {
    std::lock_guard lock(mutex_);
    return pointerReads_;
  }
  // No position makes GetPointerPosition fail.
  void SetPointer(std::optional<ScreenPoint> position) {
    std::lock_guard lock(mutex_);
    pointer_ = position;
  }
  void SetScreens(std::vector<ScreenInfo> screens, size_t defaultIndex = 0) {
    std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
    defaultIndex_ = defaultIndex;
  }
  void SetColor(uint32_t color) {
    std::lock_guard lock(mutex_);
    color_ = color;
  }
  void SetNoise(bool noise) {
    std::lock_guard lock(mutex_);
    noise_ = noise;
  }
  void SetFailGrab(bool fail) {
    std::lock_guard lock(mutex_);
    failGrab_ = fail;
  }
  // Every grab moves the clock on by cost.
  void SetGrabCost(std::shared_ptr<FakeClock> clock, std::chrono::milliseconds cost) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
    grabCost_ = cost;
  }
  std::vector<ScreenRect> TakeGrabs() {
    std::lock_guard lock(mutex_);
    return std::exchange(grabs_, {});
  }

 private:
  class Grabber final : public IScreenGrabber {
   public:
    explicit Grabber(std::shared_ptr<FakeScreens> owner) : owner_(std::move(owner)) {}
    PicturePtr Grab(const ScreenRect& rect) override { return owner_->Grab(rect); }

   private:
    std::shared_ptr<FakeScreens> owner_;
  };

  PicturePtr Grab(const ScreenRect& rect) {
    std::lock_guard lock(mutex_);
    grabs_.push_back(rect);
    if (clock_) clock_->Advance(grabCost_);
    if (failGrab_) throw std::runtime_error("grab failed");
    auto picture = std::make_shared<Pixels>(static_cast<size_t>(rect.width) * rect.height,
                                            kBackground);
    if (noise_) {
      std::mt19937 random(color_);
      for (auto& p : *picture) p = random() & 0x00ffffff;
    } else {
      for (int y = 0; y < std::min(rect.height, kSpot); ++y) {
        for (int x = 0; x < std::min(rect.width, kSpot); ++x) {
          (*picture)[static_cast<size_t>(y) * rect.width + x] = color_;
        }
      }
    }
    return picture;
  }

  static constexpr uint32_t kBackground = 0x00808080;
  static constexpr int kSpot = 16;

  std::mutex mutex_;
  std::vector<ScreenInfo> screens_;
  size_t defaultIndex_;
  uint32_t color_ = 0x00336699;
  bool noise_ = false;
  bool failGrab_ = false;
  std::shared_ptr<FakeClock> clock_;
  std::chrono::milliseconds grabCost_{0};
  std::vector<ScreenRect> grabs_;
  std::optional<ScreenPoint> pointer_ = ScreenPoint{0, 0};
  size_t pointerReads_ = 0;
  std::function<void()> onPointerRead_;
};

}  // namespace qln::test
