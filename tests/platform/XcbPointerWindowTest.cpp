// The X11 pointer window against a private Xvfb, judged by the X utilities and by grabs: where
// it is, that it is override-redirect and lets the pointer's presses through, that its
// transparent corners show what lies beneath, and that a grab after Hide holds no dot.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/XcbPointerWindows.h"
#include "platform/linux/XcbScreens.h"
#include "support/fakes/TestEnv.h"
#include "support/peers/XvfbServer.h"

namespace qln {
namespace {

using test::XvfbServer;

constexpr uint32_t kDot = 0x00ff0000;
constexpr uint32_t kUnder = 0x00204060;  // what the test draws beneath the window
constexpr int kSize = 19;

// A red disc of radius 5 in a half-transparent red ring of radius 8, on a square that is almost
// transparent.
ArgbImage Dot() {
  ArgbImage image{kSize, kSize, std::vector<uint32_t>(kSize * kSize, 0x20ff0000u)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int r2 = (x - 9) * (x - 9) + (y - 9) * (y - 9);
      if (r2 <= 64) image.pixels[y * kSize + x] = r2 <= 25 ? 0xff000000u | kDot : 0x80ff0000u;
    }
  }
  return image;
}

class XcbPointerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::Available() || test::FindProgram("xwininfo").empty() ||
        test::FindProgram("xdotool").empty()) {
      GTEST_SKIP() << "Xvfb, xwininfo or xdotool missing";
    }
    xvfb_.emplace(XvfbServer::Options{640, 480, {}});
    xvfb_->PutPixels(0, 0, 640, 480, std::vector<uint32_t>(640 * 480, kUnder));
  }

  std::string WindowInfo(xcb_window_t id) {
    const auto result =
        xvfb_->RunClient({test::FindProgram("xwininfo"), "-id", std::to_string(id)});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  std::optional<XvfbServer> xvfb_;
};

TEST_F(XcbPointerWindowTest, ShowsTheDotWhereAskedAndHideTakesItOffBeforeTheNextGrab) {
  XcbPointerWindows windows(xvfb_->Display());
  auto window = windows.CreateWindow(Dot());
  auto& xcbWindow = dynamic_cast<XcbPointerWindow&>(*window);
  EXPECT_FALSE(window->IsVisible());
  EXPECT_NE(WindowInfo(xcbWindow.Id()).find("Map State: IsUnMapped"), std::string::npos);

  window->SetLocation(491, 291);  // a remote position (500, 300)
  window->Show();
  EXPECT_TRUE(window->IsVisible());
  const std::string info = WindowInfo(xcbWindow.Id());
  for (const char* line : {"Absolute upper-left X:  491", "Absolute upper-left Y:  291",
                           "Width: 19", "Height: 19", "Map State: IsViewable",
                           "Override Redirect State: yes"}) {
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  }

  XcbScreens screens(xvfb_->Display());
  auto grabber = screens.CreateGrabber();
  const auto shown = grabber->Grab({491, 291, kSize, kSize});
  EXPECT_EQ((*shown)[9 * kSize + 9], kDot);  // the centre pixel sits on (500, 300)
  // The half-transparent ring is kept, darkened as if over black; the almost transparent
  // corner is cut away.
  EXPECT_EQ((*shown)[2 * kSize + 9], 0x00800000u);
  EXPECT_EQ((*shown)[0], kUnder);

  // Presses go through to what lies beneath: the pointer over the dot is over no window.
  const auto location = xvfb_->RunWithDisplay(
      {test::FindProgram("xdotool"), "mousemove", "500", "300", "getmouselocation", "--shell"});
  ASSERT_EQ(location.status, 0) << location.err;
  EXPECT_EQ(location.out.find("WINDOW=" + std::to_string(xcbWindow.Id()) + "\n"),
            std::string::npos)
      << location.out;

  window->Hide();
  EXPECT_FALSE(window->IsVisible());
  // The server has taken it off by now: the uncovered area shows the root's background.
  const auto hidden = grabber->Grab({491, 291, kSize, kSize});
  for (const uint32_t pixel : *hidden) ASSERT_NE(pixel, kDot);

  // Shown again at a new place, and destroyed while shown: gone at once.
  window->SetLocation(100, 50);
  window->Show();
  EXPECT_EQ((*grabber->Grab({109, 59, 1, 1}))[0], kDot);
  window.reset();
  EXPECT_NE((*grabber->Grab({109, 59, 1, 1}))[0], kDot);
}

TEST_F(XcbPointerWindowTest, APositionBeyondWhatXCanPlaceStaysOffScreenInsteadOfWrapping) {
  XcbPointerWindows windows(xvfb_->Display());
  auto window = windows.CreateWindow(Dot());
  window->SetLocation(65536 + 100, 65536 + 50);  // would wrap round to (100, 50)
  window->Show();
  XcbScreens screens(xvfb_->Display());
  EXPECT_NE((*screens.CreateGrabber()->Grab({109, 59, 1, 1}))[0], kDot);
  const std::string info = WindowInfo(dynamic_cast<XcbPointerWindow&>(*window).Id());
  EXPECT_NE(info.find("Absolute upper-left X:  32767"), std::string::npos) << info;
}

TEST_F(XcbPointerWindowTest, WindowsOfOneDisplayStayApartAndABadPictureIsRefused) {
  XcbPointerWindows windows(xvfb_->Display());
  auto first = windows.CreateWindow(Dot());
  auto second = windows.CreateWindow(Dot());
  first->Show();
  first.reset();  // the shared connection lives on for the other window
  second->SetLocation(10, 10);
  second->Show();
  XcbScreens screens(xvfb_->Display());
  EXPECT_EQ((*screens.CreateGrabber()->Grab({19, 19, 1, 1}))[0], kDot);

  EXPECT_THROW(windows.CreateWindow(ArgbImage{2, 2, {0, 0, 0}}), std::invalid_argument);
  XcbPointerWindows nowhere(":65533");
  EXPECT_THROW(nowhere.CreateWindow(Dot()), std::runtime_error);
}

}  // namespace
}  // namespace qln
