// XTEST input synthesis against a private Xvfb, judged by independent observers: xdotool for
// the pointer, the input probe window for buttons, wheel and keys, xset for Num Lock, xmodmap
// for the keyboard map.
#include "platform/linux/XcbInputSynthesis.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/peers/InputProbe.h"
#include "support/peers/XvfbServer.h"

namespace qln {
namespace {

using namespace std::chrono_literals;
using test::InputProbe;
using test::XvfbServer;

// Each test drives XcbInputSynthesis on a private X server and then asks a separate client of that
// server what arrived. SetUp starts an 800 by 600 server for each test, or skips the test if a
// needed program is absent. The probe's lines and text arrive in their own time, so they are
// awaited with kWait as the limit, while xdotool and xset are run afresh for each question. Where
// a probe is used it is created before any input is sent, and so outlives the synthesizer.
constexpr auto kWait = 20s;

class XcbInputSynthesisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    // One missing program skips every test here, even those that don't use it. The skip returns
    // from SetUp before xvfb_ is filled, and the test bodies, which dereference it unchecked, then
    // don't run.
    for (const char* program : {"xdotool", "xset", "xmodmap", "setxkbmap"}) {
      if (test::FindProgram(program).empty()) GTEST_SKIP() << program << " missing";
    }
    XvfbServer::Options options;
    options.width = 800;
    options.height = 600;
    xvfb_.emplace(options);
  }

  ScreenPoint PointerSeenByXdotool() {
    const auto result = xvfb_->RunWithDisplay({test::FindProgram("xdotool"), "getmouselocation"});
    std::smatch m;
    // The match points into result.out, so the output has to stay in a named variable until the
    // numbers are read. "x:123 y:456" gives {123, 456}; without a match the result is {-1, -1},
    // which no test sends the pointer to.
    EXPECT_TRUE(std::regex_search(result.out, m, std::regex(R"(x:(-?\d+) y:(-?\d+))")))
        << result.out << result.err;
    return m.empty() ? ScreenPoint{-1, -1} : ScreenPoint{std::stoi(m[1]), std::stoi(m[2])};
  }

  bool NumLockSeenByXset() {
    const auto result = xvfb_->RunClient({test::FindProgram("xset"), "q"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Only this exact spacing counts as on and all else reads as off, so the status check above
    // keeps a failed xset from passing for "off".
    return result.out.find("Num Lock:    on") != std::string::npos;
  }

  // Each key is up again before the next goes down. A modifier the caller holds stays down for the
  // whole list.
  void Type(XcbInputSynthesis& input, std::initializer_list<int> keys) {
    for (int key : keys) {
      input.PressKey(key);
      input.ReleaseKey(key);
    }
  }

  std::optional<XvfbServer> xvfb_;
};

TEST_F(XcbInputSynthesisTest, ThePointerGoesWhereItIsSent) {
  XcbInputSynthesis input(xvfb_->Display());
  EXPECT_EQ(input.DesktopBounds(), (ScreenRect{0, 0, 800, 600}));
  // An inner point and two opposite corners; (799, 599) is the last pixel of an 800 by 600 screen.
  for (const ScreenPoint p : {ScreenPoint{123, 456}, ScreenPoint{0, 0}, ScreenPoint{799, 599}}) {
    input.MovePointer(p);
    EXPECT_EQ(PointerSeenByXdotool(), p);
  }
}

TEST_F(XcbInputSynthesisTest, ButtonsAndTheWheelReachTheWindowUnderThePointer) {
  InputProbe probe(xvfb_->Display());
  XcbInputSynthesis input(xvfb_->Display());
  input.MovePointer({100, 120});
  for (const MouseButton button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle}) {
    input.PressButton(button);
    input.ReleaseButton(button);
  }
  input.TurnWheel(-2);
  input.TurnWheel(1);
  // The downward turn is sent last and events arrive in order, so once its line is there the
  // earlier ones are too and Lines() is complete. The sign flips on the way: -2 becomes two "wheel
  // 120" lines, 1 becomes "wheel -120".
  ASSERT_TRUE(probe.WaitForLine([](const std::string& l) { return l == "wheel -120"; }, kWait));
  std::vector<std::string> seen;
  for (const auto& line : probe.Lines()) {
    if (line.rfind("press", 0) == 0 || line.rfind("release", 0) == 0 ||
        line.rfind("wheel", 0) == 0) {
      seen.push_back(line);
    }
  }
  // X buttons 1, 3 and 2 are Qt's left (1), right (2) and middle (4).
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "press 1 100 120", "release 1 100 120", "press 2 100 120",
                      "release 2 100 120", "press 4 100 120", "release 4 100 120",
                      "wheel 120", "wheel 120", "wheel -120"}));
}

TEST_F(XcbInputSynthesisTest, KeysTypeTheirCharactersAndShiftItsCase) {
  InputProbe probe(xvfb_->Display());
  XcbInputSynthesis input(xvfb_->Display());
  input.PressKey(vk::kShift);
  Type(input, {vk::kA + 7});  // H
  input.ReleaseKey(vk::kShift);
  // The comma is typed only to be erased: "Hi5," loses it to the backspace, then the space and the
  // keypad's 1 make "Hi5 1".
  Type(input, {vk::kA + 8, vk::k0 + 5, vk::kComma, vk::kBackSpace, vk::kSpace, vk::kNumpad0 + 1});
  // The keypad's 1 types 1 whatever Num Lock says (off on a fresh display), as on Windows.
  EXPECT_EQ(probe.WaitForText("Hi5 1", kWait), "Hi5 1");
}

TEST_F(XcbInputSynthesisTest, AKeyTheLayoutLacksIsTypedThroughASpareKeycodeAndGivenBack) {
  const auto f13Keys = [&] {
    return xvfb_->RunClient({test::FindProgram("xmodmap"), "-pke"}).out.find(" F13 ") !=
           std::string::npos;
  };
  ASSERT_FALSE(f13Keys()) << "this layout has F13 on a key of its own";
  InputProbe probe(xvfb_->Display());
  {
    // The inner block ends this object's life before the last check: the borrowed keycodes stay in
    // the map while it exists and must be gone once its destructor has run.
    XcbInputSynthesis input(xvfb_->Display());
    Type(input, {vk::kF13, vk::kF13 + 3});
    // Qt::Key_F13 and Key_F16.
    for (const char* key : {"key 16777276 ", "key 16777279 "}) {
      EXPECT_TRUE(probe.WaitForLine(
          [&](const std::string& line) { return line.rfind(key, 0) == 0; }, kWait))
          << key;
    }
    EXPECT_TRUE(f13Keys());
  }
  EXPECT_FALSE(f13Keys());
}

TEST_F(XcbInputSynthesisTest, LettersFollowTheLayoutInUseEvenWhenItChanges) {
  InputProbe probe(xvfb_->Display());
  XcbInputSynthesis input(xvfb_->Display());
  Type(input, {vk::kA + 25});  // z
  // The first z must have arrived before the layout changes, or the probe might read that key by
  // the German map.
  ASSERT_EQ(probe.WaitForText("z", kWait), "z");
  // German: Y and Z trade places.
  const auto de = xvfb_->RunClient({test::FindProgram("setxkbmap"), "de"});
  ASSERT_EQ(de.status, 0) << de.err;
  // The same object has to look its keys up again. With the old keycodes z and y would come out
  // swapped, giving "zyz2" instead of "zzy2".
  Type(input, {vk::kA + 25, vk::kA + 24, vk::k0 + 2});
  EXPECT_EQ(probe.WaitForText("zzy2", kWait), "zzy2");
}

TEST_F(XcbInputSynthesisTest, NumLockIsSwitchedAndReadBack) {
  XcbInputSynthesis input(xvfb_->Display());
  EXPECT_FALSE(input.IsNumLockOn());
  input.SetNumLock(true);
  EXPECT_TRUE(input.IsNumLockOn());
  EXPECT_TRUE(NumLockSeenByXset());
  // Num Lock is a toggle, so a key press sent without looking at the current state would switch it
  // off here.
  input.SetNumLock(true);  // already on: stays on
  EXPECT_TRUE(NumLockSeenByXset());
  input.SetNumLock(false);
  EXPECT_FALSE(input.IsNumLockOn());
  EXPECT_FALSE(NumLockSeenByXset());
}

TEST_F(XcbInputSynthesisTest, ADisplayWithoutXtestIsRefused) {
  XvfbServer::Options options;
  options.width = 320;
  options.height = 240;
  options.extraArgs = {"-extension", "XTEST"};
  XvfbServer bare(options);
  // The constructor itself has to throw, so a caller never holds an object that cannot send input.
  EXPECT_THROW(XcbInputSynthesis input(bare.Display()), std::runtime_error);
}

}  // namespace
}  // namespace qln
