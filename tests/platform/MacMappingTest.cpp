// The macOS layer's conversions, which build everywhere: the event tap's raw values to the
// hook's reports, and desktop positions to AppKit window origins.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "platform/macos/MacHookEvents.h"
#include "platform/macos/MacScreenCoordinates.h"

namespace qln::mac {
namespace {

TEST(MacMappingTest, QuartzButtonsBecomeTheHooksButtons) {
  const struct {
    int64_t quartz;
    int button;
  } table[] = {
      {0, NativeButton::kLeft},
      {1, NativeButton::kRight},
      {2, NativeButton::kMiddle},
      {3, NativeButton::kFirstExtra},  // back
      {4, NativeButton::kFirstExtra + 1},
      {31, NativeButton::kFirstExtra + 28},
      {32, 0},
      {-1, 0},
  };
  for (const auto& row : table) {
    EXPECT_EQ(ButtonOfQuartzButton(row.quartz), row.button) << "Quartz button " << row.quartz;
  }
}

// Every scroll is one notch in its direction: a large one keeps it too (a rotation of 3 would
// read as "Up" further on), and so does a trackpad's fraction of a line.
TEST(MacMappingTest, ScrollDeltasBecomeOneNotchInTheirDirection) {
  const struct {
    double delta;
    int rotation;
  } table[] = {
      {1.0, -1}, {3.0, -1}, {0.1, -1},  // away from the user: up
      {-1.0, 1}, {-5.0, 1}, {-0.25, 1},  // towards the user: down
      {0.0, 0},  {-0.0, 0},              // sideways only
  };
  for (const auto& row : table) {
    EXPECT_EQ(WheelRotationOfQuartzDelta(row.delta), row.rotation) << "delta " << row.delta;
  }
}

TEST(MacMappingTest, OnlyTheEscapePositionIsEscape) {
  EXPECT_EQ(KeyOfQuartzKeyCode(53), NativeKey::Escape);
  // 27 is Escape's code on Windows only; on macOS it is the minus key.
  for (const int64_t other : {0, 27, 36, 52, 54}) {
    EXPECT_EQ(KeyOfQuartzKeyCode(other), NativeKey::Other) << "key code " << other;
  }
}

TEST(MacMappingTest, PositionsFallOnThePixelHoldingThem) {
  const struct {
    double coordinate;
    int pixel;
  } table[] = {
      {0.0, 0},     {10.7, 10},  {1919.99, 1919},
      {-0.5, -1},  // just left of the main display: on the display there, not on the main one
      {-1920.0, -1920},
      {NAN, 0},     {1e12, INT_MAX}, {-1e12, INT_MIN},
  };
  for (const auto& row : table) {
    EXPECT_EQ(DesktopPixelOf(row.coordinate), row.pixel) << "coordinate " << row.coordinate;
  }
}

TEST(MacMappingTest, DesktopTopLeftCornersBecomeAppKitFrameOrigins) {
  constexpr double kMainHeight = 1080;
  constexpr double kWindow = 19;
  const struct {
    double left, top;
    CocoaPoint origin;
  } table[] = {
      {491, 291, {491, 770}},
      {0, 0, {0, 1061}},           // top-left corner of the main display
      {0, 1061, {0, 0}},           // resting on its bottom edge
      {-1275, 200, {-1275, 861}},  // on a display left of the main one
      {100, -900, {100, 1961}},    // on a display above it
  };
  for (const auto& row : table) {
    EXPECT_EQ(CocoaWindowOrigin(row.left, row.top, kWindow, kMainHeight), row.origin)
        << "desktop (" << row.left << ", " << row.top << ")";
  }
}

}  // namespace
}  // namespace qln::mac
