// Synthesised input on the test desktop, judged by independent observers: the pointer position
// by GetCursorPos on both monitors, buttons and the wheel by the messages a test window
// receives, keys by the text a focused text field receives.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "WinTestWindow.h"
#include "platform/Platform.h"
#include "platform/windows/WinInputSynthesis.h"

namespace qln {
namespace {

using test::WaitUntil;
using test::WinTestWindow;

ScreenPoint Cursor() {
  POINT p{};
  GetCursorPos(&p);
  return {static_cast<int>(p.x), static_cast<int>(p.y)};
}

// The messages a window received, as the test reads them from its own thread.
class MessageLog {
 public:
  std::function<void(UINT, WPARAM, LPARAM)> Recorder() {
    return [this](UINT message, WPARAM w, LPARAM) {
      std::lock_guard lock(mutex_);
      if (message == WM_MOUSEWHEEL) {
        wheel_.push_back(GET_WHEEL_DELTA_WPARAM(w));
      } else if (message >= WM_LBUTTONDOWN && message <= WM_MBUTTONUP) {
        buttons_.push_back(message);
      }
    };
  }
  std::vector<UINT> Buttons() {
    std::lock_guard lock(mutex_);
    return buttons_;
  }
  std::vector<int> Wheel() {
    std::lock_guard lock(mutex_);
    return wheel_;
  }

 private:
  std::mutex mutex_;
  std::vector<UINT> buttons_;
  std::vector<int> wheel_;
};

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

void BringToFront(HWND window) {
  SetForegroundWindow(window);
  ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == window; }));
}

TEST(WinInputSynthesisTest, DesktopBoundsAreTheVirtualDesktop) {
  EXPECT_EQ(WinInputSynthesis().DesktopBounds(), (ScreenRect{0, 0, 1920, 1080}));
}

TEST(WinInputSynthesisTest, MovesReachEveryPixelOfBothMonitors) {
  // The primary is 1280 wide: normalising over it alone would put the second monitor's
  // positions out of reach and the primary's off by the ratio of the widths.
  WinInputSynthesis input;
  for (const ScreenPoint target : {ScreenPoint{0, 0}, ScreenPoint{1, 1}, ScreenPoint{640, 540},
                                   ScreenPoint{1279, 1079}, ScreenPoint{1280, 0},
                                   ScreenPoint{1500, 700}, ScreenPoint{1919, 1079}}) {
    input.MovePointer(target);
    EXPECT_TRUE(WaitUntil([&] { return Cursor() == target; }))
        << target.x << "," << target.y << " reached " << Cursor().x << "," << Cursor().y;
  }
}

TEST(WinInputSynthesisTest, ButtonsAndWheelReachTheWindowUnderThePointer) {
  MessageLog log;
  WinTestWindow window({.title = L"buttons", .frame = {400, 300, 700, 500}, .popup = true,
                        .topmost = true, .onMessage = log.Recorder()});
  BringToFront(window.Handle());
  WinInputSynthesis input;
  input.MovePointer({550, 400});
  for (const MouseButton button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle}) {
    input.PressButton(button);
    input.ReleaseButton(button);
  }
  input.TurnWheel(-1);  // up: away from the user
  input.TurnWheel(2);

  const std::vector<UINT> buttons{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN,
                                  WM_RBUTTONUP,   WM_MBUTTONDOWN, WM_MBUTTONUP};
  EXPECT_TRUE(WaitUntil([&] { return log.Buttons().size() >= buttons.size(); }));
  EXPECT_EQ(log.Buttons(), buttons);
  EXPECT_TRUE(WaitUntil([&] { return log.Wheel().size() >= 2; }));
  EXPECT_EQ(log.Wheel(), (std::vector<int>{WHEEL_DELTA, -2 * WHEEL_DELTA}));
}

TEST(WinInputSynthesisTest, KeysTypeIntoTheFocusedField) {
  WinTestWindow window({.title = L"keys", .frame = {300, 300, 700, 450}, .edit = true});
  BringToFront(window.Handle());
  WinInputSynthesis input;
  const auto stroke = [&](int key) {
    input.PressKey(key);
    input.ReleaseKey(key);
  };
  stroke(vk::kA + ('q' - 'a'));
  input.PressKey(vk::kShift);
  stroke(vk::kA + ('l' - 'a'));
  input.ReleaseKey(vk::kShift);
  stroke(vk::k0 + 7);
  stroke(vk::kSpace);
  stroke(vk::kA + ('x' - 'a'));
  stroke(vk::kBackSpace);
  // A keypad digit types its digit while Num Lock is on.
  const bool numLock = input.IsNumLockOn();
  input.SetNumLock(true);
  stroke(vk::kNumpad0 + 3);
  input.SetNumLock(numLock);
  EXPECT_TRUE(WaitUntil([&] { return window.EditText() == L"qL7 3"; }))
      << "typed: " << Narrow(window.EditText());
}

TEST(WinInputSynthesisTest, NumLockIsSwitchedAndReadBack) {
  WinInputSynthesis input;
  const bool before = input.IsNumLockOn();
  for (const bool on : {!before, before, true, false}) {
    input.SetNumLock(on);
    EXPECT_TRUE(WaitUntil([&] { return input.IsNumLockOn() == on; })) << on;
  }
  input.SetNumLock(before);
}

TEST(WinInputSynthesisTest, KeyCodeWithoutWindowsKeyIsRefused) {
  WinInputSynthesis input;
  EXPECT_THROW(input.PressKey(vk::kMeta), std::invalid_argument);
  EXPECT_THROW(input.ReleaseKey(4242), std::invalid_argument);
}

TEST(WinInputSynthesisTest, PlatformInputSynthesisIsTheWindowsOne) {
  auto input = CurrentPlatform().CreateInputSynthesis();
  EXPECT_NE(dynamic_cast<WinInputSynthesis*>(input.get()), nullptr);
}

}  // namespace
}  // namespace qln
