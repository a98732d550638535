// The Windows screen source on the test desktop (a primary monitor of 1280x1080 with one of
// 640x1080 to its right): the monitors as screens, the pointer position, and grabs that hold
// the colour of a window the test painted.
#include <gtest/gtest.h>

#include <algorithm>

#include "WinTestWindow.h"
#include "platform/windows/WinScreens.h"

namespace qln {
namespace {

using test::WaitUntil;
using test::WinTestWindow;

bool AllPixels(const Pixels& pixels, uint32_t value) {
  return std::all_of(pixels.begin(), pixels.end(), [value](uint32_t p) { return p == value; });
}

TEST(WinScreensTest, MonitorsAreTheScreensPrimaryFirst) {
  WinScreens screens;
  const auto list = screens.GetScreens();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].bounds, (ScreenRect{0, 0, 1280, 1080}));
  EXPECT_EQ(list[0].modeWidth, 1280);
  EXPECT_EQ(list[0].modeHeight, 1080);
  EXPECT_EQ(list[1].bounds, (ScreenRect{1280, 0, 640, 1080}));
  EXPECT_NE(list[0].id, list[1].id);
  EXPECT_EQ(list[0].id.rfind("\\\\.\\DISPLAY", 0), 0u) << list[0].id;
  EXPECT_EQ(screens.GetDefaultScreen().id, list[0].id);
}

TEST(WinScreensTest, PointerPositionFollowsThePointer) {
  WinScreens screens;
  for (const POINT target : {POINT{300, 200}, POINT{1500, 900}}) {
    ASSERT_TRUE(SetCursorPos(target.x, target.y));
    const ScreenPoint expected{static_cast<int>(target.x), static_cast<int>(target.y)};
    EXPECT_TRUE(WaitUntil([&] { return screens.GetPointerPosition() == expected; }))
        << screens.GetPointerPosition().x << "," << screens.GetPointerPosition().y;
  }
}

TEST(WinScreensTest, GrabHoldsThePaintedColour) {
  // Both monitors, each under a window of its own colour.
  const struct {
    RECT frame;
    COLORREF colour;
    uint32_t pixel;  // the same colour as 0x00RRGGBB
  } cases[] = {
      {{100, 120, 300, 270}, RGB(0x12, 0x34, 0x56), 0x123456},
      {{1400, 500, 1560, 620}, RGB(0xC8, 0x10, 0x7E), 0xC8107E},
  };
  WinScreens screens;
  auto grabber = screens.CreateGrabber();
  for (const auto& c : cases) {
    WinTestWindow window({.title = L"grab", .frame = c.frame, .colour = c.colour, .popup = true, .topmost = true});
    const ScreenRect rect{static_cast<int>(c.frame.left), static_cast<int>(c.frame.top),
                          static_cast<int>(c.frame.right - c.frame.left),
                          static_cast<int>(c.frame.bottom - c.frame.top)};
    PicturePtr picture;
    EXPECT_TRUE(WaitUntil([&] {
      picture = grabber->Grab(rect);
      return AllPixels(*picture, c.pixel);
    })) << std::hex << picture->front();
    EXPECT_EQ(picture->size(), static_cast<size_t>(rect.width) * rect.height);
  }
}

TEST(WinScreensTest, GrabBeyondTheDesktopIsBlack) {
  WinTestWindow window({.title = L"edge", .frame = {1820, 980, 1920, 1080}, .colour = RGB(0xFF, 0xFF, 0xFF), .popup = true, .topmost = true});
  WinScreens screens;
  auto grabber = screens.CreateGrabber();
  // Half on the desktop's bottom right corner, half beyond it.
  const ScreenRect rect{1870, 1030, 100, 100};
  PicturePtr picture;
  ASSERT_TRUE(WaitUntil([&] {
    picture = grabber->Grab(rect);
    return (*picture)[0] == 0xFFFFFF;
  }));
  const auto at = [&](int x, int y) { return (*picture)[static_cast<size_t>(y) * 100 + x]; };
  EXPECT_EQ(at(49, 49), 0xFFFFFFu);
  EXPECT_EQ(at(50, 49), 0u);
  EXPECT_EQ(at(49, 50), 0u);
  EXPECT_EQ(at(99, 99), 0u);
}

TEST(WinScreensTest, EmptyRectangleIsRefused) {
  WinScreens screens;
  EXPECT_THROW(screens.CreateGrabber()->Grab({0, 0, 0, 10}), std::invalid_argument);
}

}  // namespace
}  // namespace qln
