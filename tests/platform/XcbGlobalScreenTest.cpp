// The X11 hook against a private Xvfb: xdotool's presses, wheel turns and keys arrive as the
// hook's numbers, Escape is known by its keysym wherever the keyboard map puts it, our own
// synthesized input is left out, and a display without RECORD is reported as such.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <xcb/xtest.h>

#include "platform/linux/XcbConnection.h"
#include "platform/linux/XcbGlobalScreen.h"
#include "platform/linux/XcbInputSynthesis.h"
#include "support/fakes/HookRecorder.h"
#include "support/fakes/TestEnv.h"
#include "support/peers/XvfbServer.h"

namespace qln {
namespace {

using namespace std::chrono_literals;
using test::XvfbServer;
using Kind = XButtonAction::Kind;

TEST(XButtonActionTest, XButtonsBecomeTheHooksNumbers) {
  const std::vector<std::pair<int, XButtonAction>> table = {
      {1, {Kind::kPress, NativeButton::kLeft}},
      {2, {Kind::kPress, NativeButton::kMiddle}},
      {3, {Kind::kPress, NativeButton::kRight}},
      {4, {Kind::kWheel, -1}},  // up
      {5, {Kind::kWheel, 1}},   // down
      {6, {}},                  // horizontal scrolling is left out
      {7, {}},
      {8, {Kind::kPress, 4}},  // back, forward: further buttons from 4 on
      {9, {Kind::kPress, 5}},
      {0, {}},
  };
  for (const auto& [xButton, expected] : table) {
    EXPECT_EQ(ActionOfXButton(xButton), expected) << "X button " << xButton;
  }
}

using Recorder = test::HookRecorder;

class XcbGlobalScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::Available() || test::FindProgram("xdotool").empty()) {
      GTEST_SKIP() << "Xvfb or xdotool missing";
    }
  }
  void Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), test::FindProgram("xdotool"));
    const auto result = xvfb_->RunWithDisplay(args);
    ASSERT_EQ(result.status, 0) << result.err;
  }
  // Presses and releases a key by its code, whatever the keyboard map says it is.
  void TapKeycode(uint8_t keycode) {
    XcbConnection c(xvfb_->Display());
    for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
      xcb_test_fake_input(c.get(), type, keycode, XCB_CURRENT_TIME, c.root(), 0, 0, 0);
    }
    c.RoundTrip();
  }

  std::optional<XvfbServer> xvfb_;
};

TEST_F(XcbGlobalScreenTest, ReportsPressesWheelAndKeysFromAnyClient) {
  xvfb_.emplace(XvfbServer::Options{640, 480, {}});
  XcbGlobalScreen hook(xvfb_->Display());
  ASSERT_NO_THROW(hook.LoadLib());
  auto recorder = std::make_shared<Recorder>();
  hook.registerNativeHook(recorder);

  Xdotool({"mousemove", "100", "200", "click", "1", "click", "3", "click", "2", "click", "4",
           "click", "5", "click", "6", "click", "8", "mousemove", "600", "5", "click", "1", "key",
           "Escape", "key", "a"});
  const std::vector<std::string> expected = {
      "press 100,200 1", "press 100,200 2", "press 100,200 3", "wheel 100,200 -1",
      "wheel 100,200 1", "press 100,200 4", "press 600,5 1",   "escape",
      "key"};
  EXPECT_EQ(recorder->WaitFor(expected.size()), expected);

  hook.unregisterNativeHook(*recorder);
  EXPECT_FALSE(hook.IsHookRunning());
  recorder->Take();
  Xdotool({"click", "1"});
  // Registered again, the hook reports once more; what came between was never recorded.
  hook.registerNativeHook(recorder);
  Xdotool({"click", "3"});
  EXPECT_EQ(recorder->WaitFor(1), (std::vector<std::string>{"press 600,5 2"}));
}

// The remote participant's clicks, wheel turns and Escape, which our input synthesis makes,
// are not the sharer's; the same button and key from another program right after them are.
TEST_F(XcbGlobalScreenTest, OurOwnSynthesizedInputIsNotReportedAnotherProgramsIs) {
  xvfb_.emplace(XvfbServer::Options{320, 240, {}});
  XcbGlobalScreen hook(xvfb_->Display());
  auto recorder = std::make_shared<Recorder>();
  hook.registerNativeHook(recorder);

  XcbInputSynthesis ours(xvfb_->Display());
  ours.MovePointer({50, 60});
  ours.PressButton(MouseButton::Left);
  ours.ReleaseButton(MouseButton::Left);
  ours.TurnWheel(-2);
  ours.PressKey(vk::kEscape);
  ours.ReleaseKey(vk::kEscape);
  ours.PressKey(vk::kA);
  ours.ReleaseKey(vk::kA);
  Xdotool({"click", "1", "click", "4", "key", "Escape"});
  // The hook reports in the display's order: had ours been reported, they would come first.
  EXPECT_EQ(recorder->WaitFor(3),
            (std::vector<std::string>{"press 50,60 1", "wheel 50,60 -1", "escape"}));
  hook.unregisterNativeHook(*recorder);
}

TEST_F(XcbGlobalScreenTest, EscapeIsTheKeysymWhereverTheKeyboardMapPutsIt) {
  if (test::FindProgram("xmodmap").empty()) GTEST_SKIP() << "xmodmap missing";
  xvfb_.emplace(XvfbServer::Options{320, 240, {}});
  XcbGlobalScreen hook(xvfb_->Display());
  auto recorder = std::make_shared<Recorder>();
  hook.registerNativeHook(recorder);

  constexpr uint8_t kEscapeKey = 9;  // Escape on the usual map
  constexpr uint8_t kOtherKey = 66;
  TapKeycode(kEscapeKey);
  TapKeycode(kOtherKey);
  EXPECT_EQ(recorder->WaitFor(2), (std::vector<std::string>{"escape", "key"}));
  recorder->Take();

  // The map changes while the hook runs: Escape moves to the other key.
  const auto remap = xvfb_->RunClient({test::FindProgram("xmodmap"), "-e", "keycode 9 = a",
                                       "-e", "keycode 66 = Escape"});
  ASSERT_EQ(remap.status, 0) << remap.err;
  TapKeycode(kEscapeKey);
  TapKeycode(kOtherKey);
  EXPECT_EQ(recorder->WaitFor(2), (std::vector<std::string>{"key", "escape"}));
  hook.unregisterNativeHook(*recorder);
}

TEST_F(XcbGlobalScreenTest, ADisplayWithoutRecordOrNoDisplayAtAllIsTheHooksFailure) {
  xvfb_.emplace(XvfbServer::Options{320, 240, {"-extension", "RECORD"}});
  XcbGlobalScreen hook(xvfb_->Display());
  try {
    hook.LoadLib();
    ADD_FAILURE() << "LoadLib passed without RECORD";
  } catch (const NativeHookException& e) {
    EXPECT_NE(std::string(e.what()).find("RECORD"), std::string::npos) << e.what();
  }
  auto recorder = std::make_shared<Recorder>();
  EXPECT_THROW(hook.registerNativeHook(recorder), NativeHookException);
  EXPECT_FALSE(hook.isNativeHookRegistered(*recorder));

  XcbGlobalScreen nowhere(":65533");
  EXPECT_THROW(nowhere.LoadLib(), NativeHookException);
}

// The X server goes away under a running hook: the hook thread ends by itself, and stopping
// afterwards neither hangs nor fails.
TEST_F(XcbGlobalScreenTest, AVanishedDisplayEndsTheHookQuietly) {
  xvfb_.emplace(XvfbServer::Options{320, 240, {}});
  auto hook = std::make_unique<XcbGlobalScreen>(xvfb_->Display());
  auto recorder = std::make_shared<Recorder>();
  hook->registerNativeHook(recorder);
  xvfb_.reset();
  hook->unregisterNativeHook(*recorder);
  EXPECT_FALSE(hook->IsHookRunning());
  hook.reset();
}

}  // namespace
}  // namespace qln
