#pragma once
// A listener of the global hook that writes each report as a line: "press 10,20 2",
// "wheel 5,7 -1", "escape" or "key". It can be made to throw on presses.
#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/IGlobalScreen.h"
#include "support/fakes/LineRecorder.h"

namespace qln::test {

class HookRecorder final : public INativeInputListener, public LineRecorder {
 public:
  void nativeMousePressed(int x, int y, int button) override {
    Add("press " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(button));
    if (throwOnPress) throw std::runtime_error("listener fault");
  }
  void nativeMouseWheelMoved(int x, int y, int rotation) override {
    Add("wheel " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(rotation));
  }
  void nativeKeyReleased(NativeKey key) override {
    Add(key == NativeKey::Escape ? "escape" : "key");
  }
  std::atomic<bool> throwOnPress{false};
};

}  // namespace qln::test
