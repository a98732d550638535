// The pointer window on the test desktop: after Show a grab holds the dot where it was put,
// after Hide it holds what lies beneath; the window never takes the focus, and the pointer
// finds the window beneath it.
#include <gtest/gtest.h>

#include "WinTestWindow.h"
#include "platform/windows/WinPointerWindows.h"
#include "platform/windows/WinScreens.h"

namespace qln {
namespace {

using test::WaitUntil;
using test::WinTestWindow;

constexpr int kSize = 19;

// A red dot on a transparent square, as the pointer's picture is.
ArgbImage Dot() {
  ArgbImage image{kSize, kSize, std::vector<uint32_t>(kSize * kSize, 0)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int dx = x - kSize / 2, dy = y - kSize / 2;
      if (dx * dx + dy * dy <= 64) image.pixels[y * kSize + x] = 0xFFFF0000;
    }
  }
  return image;
}

class WinPointerWindowsTest : public ::testing::Test {
 protected:
  uint32_t PixelAt(int x, int y) { return (*grabber_->Grab({x, y, 1, 1}))[0]; }

  // A green window beneath, in front, so that the dot's absence has a known colour.
  WinTestWindow background_{{.title = L"beneath", .frame = {400, 300, 700, 500},
                             .colour = RGB(0, 0xC0, 0), .popup = true}};
  WinScreens screens_;
  std::unique_ptr<IScreenGrabber> grabber_ = screens_.CreateGrabber();
  WinPointerWindows factory_;
};

TEST_F(WinPointerWindowsTest, ShownDotIsInTheGrabAndHiddenDotIsNot) {
  SetForegroundWindow(background_.Handle());
  ASSERT_TRUE(WaitUntil([&] { return PixelAt(500, 400) == 0x00C000; }));
  auto dot = factory_.CreateWindow(Dot());
  EXPECT_FALSE(dot->IsVisible());
  dot->SetLocation(500 - kSize / 2, 400 - kSize / 2);
  EXPECT_EQ(PixelAt(500, 400), 0x00C000u) << "built hidden";

  // On Windows, Show and Hide return once the compositor has drawn the change (DwmFlush). Wine
  // has no compositor: it draws through X11 connections of its own, and the window beneath
  // paints an uncovered spot again itself, both a moment later.
  dot->Show();
  EXPECT_TRUE(dot->IsVisible());
  EXPECT_TRUE(WaitUntil([&] { return PixelAt(500, 400) == 0xFF0000; }));
  EXPECT_EQ(GetForegroundWindow(), background_.Handle()) << "the dot never takes the focus";

  dot->Hide();
  EXPECT_FALSE(dot->IsVisible());
  EXPECT_TRUE(WaitUntil([&] { return PixelAt(500, 400) == 0x00C000; }));

  dot->SetLocation(550 - kSize / 2, 420 - kSize / 2);
  dot->Show();
  EXPECT_TRUE(WaitUntil([&] { return PixelAt(550, 420) == 0xFF0000; }));
  EXPECT_EQ(PixelAt(500, 400), 0x00C000u);
}

TEST_F(WinPointerWindowsTest, PointerFindsTheWindowBeneathTheDot) {
  auto dot = factory_.CreateWindow(Dot());
  dot->SetLocation(600 - kSize / 2, 450 - kSize / 2);
  dot->Show();
  EXPECT_EQ(WindowFromPoint(POINT{600, 450}), background_.Handle());
}

TEST_F(WinPointerWindowsTest, ImageThatDisagreesWithItsSizeIsRefused) {
  EXPECT_THROW(factory_.CreateWindow(ArgbImage{kSize, kSize, {}}), std::invalid_argument);
}

TEST_F(WinPointerWindowsTest, WindowsOutliveTheirFactory) {
  std::unique_ptr<IPointerWindow> dot;
  {
    WinPointerWindows factory;
    dot = factory.CreateWindow(Dot());
  }
  dot->SetLocation(450, 320);
  dot->Show();
  EXPECT_TRUE(WaitUntil([&] { return PixelAt(450 + kSize / 2, 320 + kSize / 2) == 0xFF0000; }));
  dot.reset();
  EXPECT_TRUE(WaitUntil([&] { return PixelAt(450 + kSize / 2, 320 + kSize / 2) == 0x00C000; }));
}

}  // namespace
}  // namespace qln
