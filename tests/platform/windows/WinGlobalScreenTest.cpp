// The low-level hooks on the test desktop: presses, wheel turns and key releases that the test
// injects with SendInput reach the registered listener with their desktop positions, our own
// synthesized input does not, and nothing reaches it once it has left.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "WinTestWindow.h"
#include "platform/InputKeys.h"
#include "platform/Platform.h"
#include "platform/windows/WinGlobalScreen.h"
#include "platform/windows/WinInputSynthesis.h"

namespace qln {
namespace {

using test::WaitUntil;

struct Seen {
  enum Kind { Press, Wheel, Key } kind;
  int x = 0, y = 0, value = 0;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << s.kind << " " << s.x << "," << s.y << " " << s.value << "}";
}

class RecordingListener final : public INativeInputListener {
 public:
  void nativeMousePressed(int x, int y, int button) override { Add({Seen::Press, x, y, button}); }
  void nativeMouseWheelMoved(int x, int y, int rotation) override {
    Add({Seen::Wheel, x, y, rotation});
  }
  void nativeKeyReleased(NativeKey key) override {
    Add({Seen::Key, 0, 0, key == NativeKey::Escape ? 1 : 0});
  }
  std::vector<Seen> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void Add(Seen s) {
    std::lock_guard lock(mutex_);
    events_.push_back(s);
  }
  std::mutex mutex_;
  std::vector<Seen> events_;
};

void Send(INPUT input) { ASSERT_EQ(SendInput(1, &input, sizeof input), 1u); }

void MoveTo(int x, int y) {
  const ScreenRect desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                           GetSystemMetrics(SM_CXVIRTUALSCREEN),
                           GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  const NormalizedPoint to = NormalizeToVirtualDesktop({x, y}, desktop);
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = to.dx;
  input.mi.dy = to.dy;
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  Send(input);
}

void Mouse(DWORD flags, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  input.mi.mouseData = data;
  Send(input);
}

void KeyUp(WORD virtualKey, bool down = false) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  Send(input);
}

class WinGlobalScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { hook_.registerNativeHook(listener_); }
  void TearDown() override { hook_.unregisterNativeHook(*listener_); }

  // Waits for the expected events; the hook's thread delivers them a little later.
  void Expect(const std::vector<Seen>& expected) {
    EXPECT_TRUE(WaitUntil([&] { return listener_->Events().size() >= expected.size(); }));
    EXPECT_EQ(listener_->Events(), expected);
    listener_->Clear();
  }

  WinGlobalScreen hook_;
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
};

TEST_F(WinGlobalScreenTest, PressesOfEveryButtonArriveWithTheirPosition) {
  MoveTo(300, 200);
  Mouse(MOUSEEVENTF_LEFTDOWN);
  Mouse(MOUSEEVENTF_LEFTUP);
  MoveTo(1500, 700);  // on the second monitor
  Mouse(MOUSEEVENTF_RIGHTDOWN);
  Mouse(MOUSEEVENTF_RIGHTUP);
  Mouse(MOUSEEVENTF_MIDDLEDOWN);
  Mouse(MOUSEEVENTF_MIDDLEUP);
  Mouse(MOUSEEVENTF_XDOWN, XBUTTON1);
  Mouse(MOUSEEVENTF_XUP, XBUTTON1);
  Mouse(MOUSEEVENTF_XDOWN, XBUTTON2);
  Mouse(MOUSEEVENTF_XUP, XBUTTON2);
  Expect({{Seen::Press, 300, 200, NativeButton::kLeft},
          {Seen::Press, 1500, 700, NativeButton::kRight},
          {Seen::Press, 1500, 700, NativeButton::kMiddle},
          {Seen::Press, 1500, 700, NativeButton::kFirstExtra},
          {Seen::Press, 1500, 700, NativeButton::kFirstExtra + 1}});
}

TEST_F(WinGlobalScreenTest, WheelTurnsArriveAsTheirDirectionNegativeUp) {
  MoveTo(640, 480);
  Mouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA);                           // away from the user: up
  Mouse(MOUSEEVENTF_WHEEL, static_cast<DWORD>(-2 * WHEEL_DELTA));  // a fast turn, two notches down
  Expect({{Seen::Wheel, 640, 480, -1}, {Seen::Wheel, 640, 480, 1}});
}

TEST_F(WinGlobalScreenTest, KeyReleasesArriveEscapeTold) {
  KeyUp(VK_ESCAPE, /*down=*/true);  // a press reports nothing
  KeyUp(VK_ESCAPE);
  KeyUp('A', true);
  KeyUp('A');
  Expect({{Seen::Key, 0, 0, 1}, {Seen::Key, 0, 0, 0}});
}

// The remote participant's input, which our synthesis injects with its mark, is not the
// sharer's; the same buttons and keys injected by another program right after are.
TEST_F(WinGlobalScreenTest, OurOwnInjectedInputIsLeftOutAnotherProgramsIsNot) {
  WinInputSynthesis ours;
  ours.MovePointer({300, 200});
  ours.PressButton(MouseButton::Left);
  ours.ReleaseButton(MouseButton::Left);
  ours.TurnWheel(-1);
  ours.PressKey(vk::kEscape);
  ours.ReleaseKey(vk::kEscape);
  Mouse(MOUSEEVENTF_LEFTDOWN);
  Mouse(MOUSEEVENTF_LEFTUP);
  Mouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA);
  KeyUp(VK_ESCAPE, /*down=*/true);
  KeyUp(VK_ESCAPE);
  // The hook reports in the order of the input: had ours been reported, they would come first.
  Expect({{Seen::Press, 300, 200, NativeButton::kLeft},
          {Seen::Wheel, 300, 200, -1},
          {Seen::Key, 0, 0, 1}});
}

TEST_F(WinGlobalScreenTest, NothingArrivesAfterUnregistering) {
  hook_.unregisterNativeHook(*listener_);
  EXPECT_FALSE(hook_.IsHookRunning());
  Mouse(MOUSEEVENTF_LEFTDOWN);
  Mouse(MOUSEEVENTF_LEFTUP);
  KeyUp(VK_ESCAPE);
  // Registered again, the next events arrive: the earlier ones were not merely late.
  hook_.registerNativeHook(listener_);
  MoveTo(10, 20);
  Mouse(MOUSEEVENTF_LEFTDOWN);
  Mouse(MOUSEEVENTF_LEFTUP);
  Expect({{Seen::Press, 10, 20, NativeButton::kLeft}});
}

// Fast turns of several notches and a fine wheel's fractions alike keep their direction.
TEST(WinGlobalScreenPureTest, WheelRotationIsTheTurnsDirection) {
  const struct {
    int delta, rotation;
  } cases[] = {{120, -1}, {-120, 1}, {360, -1}, {-240, 1}, {30, -1}, {-30, 1}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(WinGlobalScreen::WheelRotation(c.delta), c.rotation) << c.delta;
}

TEST(WinGlobalScreenPureTest, OnlyButtonDownsAreButtons) {
  EXPECT_EQ(WinGlobalScreen::ButtonOf(WM_LBUTTONUP, 0), 0);
  EXPECT_EQ(WinGlobalScreen::ButtonOf(WM_MOUSEMOVE, 0), 0);
  EXPECT_EQ(WinGlobalScreen::ButtonOf(WM_MOUSEHWHEEL, 0), 0);
  EXPECT_EQ(WinGlobalScreen::ButtonOf(WM_XBUTTONDOWN, XBUTTON1 << 16), NativeButton::kFirstExtra);
}

TEST(WinGlobalScreenPlatformTest, PlatformHookIsTheWindowsOne) {
  auto hook = CurrentPlatform().GlobalScreen();
  EXPECT_NO_THROW(hook->LoadLib());
  EXPECT_NE(dynamic_cast<WinGlobalScreen*>(hook.get()), nullptr);
}

}  // namespace
}  // namespace qln
