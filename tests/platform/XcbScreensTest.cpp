// The X11 screen source against a private Xvfb: the monitors as screens, and grabs that give
// back exactly the pixels the test drew, with and without MIT-SHM.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "codec/ScreenCodecV2.h"
#include "platform/linux/XcbScreens.h"
#include "support/peers/XvfbServer.h"

namespace qln {
namespace {

using test::XvfbServer;

std::vector<uint32_t> Pattern(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (auto& p : pixels) p = random() & 0x00ffffff;
  return pixels;
}

class XcbScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
  }
};

TEST_F(XcbScreensTest, GrabGivesBackWhatWasDrawn) {
  for (const bool withShm : {true, false}) {
    SCOPED_TRACE(withShm);
    XvfbServer::Options options;
    options.width = 640;
    options.height = 480;
    if (!withShm) options.extraArgs = {"-extension", "MIT-SHM"};
    XvfbServer xvfb(options);
    const auto drawn = Pattern(200, 100, 7);
    xvfb.PutPixels(30, 40, 200, 100, drawn);

    XcbScreens screens(xvfb.Display());
    auto grabber = screens.CreateGrabber();
    const auto picture = grabber->Grab({30, 40, 200, 100});
    EXPECT_EQ(dynamic_cast<XcbScreenGrabber&>(*grabber).UsesSharedMemory(), withShm);
    ASSERT_EQ(picture->size(), drawn.size());
    EXPECT_TRUE(*picture == drawn);

    // A rectangle reaching off the desktop: the part outside is black.
    const auto edge = grabber->Grab({600, 40, 80, 1});
    for (int x = 0; x < 80; ++x) {
      if (x >= 40) {
        EXPECT_EQ((*edge)[static_cast<size_t>(x)], 0u) << x;
      }
    }
  }
}

TEST_F(XcbScreensTest, APictureStillHeldIsNeverOverwritten) {
  XvfbServer xvfb({320, 200, {}});
  XcbScreens screens(xvfb.Display());
  auto grabber = screens.CreateGrabber();
  const ScreenRect all{0, 0, 320, 200};
  xvfb.PutPixels(0, 0, 320, 200, Pattern(320, 200, 1));
  const auto first = grabber->Grab(all);
  const Pixels firstCopy = *first;
  for (uint32_t seed = 2; seed < 6; ++seed) {
    xvfb.PutPixels(0, 0, 320, 200, Pattern(320, 200, seed));
    const auto next = grabber->Grab(all);
    EXPECT_NE(next.get(), first.get());
    EXPECT_TRUE(*next == Pattern(320, 200, seed));
  }
  EXPECT_TRUE(*first == firstCopy);
}

// The grabber compares each grab with the last picture it handed out and copies only what
// changed, into buffers that may be several pictures old. Whatever the screen does, every
// picture must be exactly the screen, and the encoder's frames exactly those of fresh copies.
TEST_F(XcbScreensTest, ChangesOnlyAreCopiedYetEveryPictureAndFrameIsExact) {
  for (const bool withShm : {true, false}) {
    SCOPED_TRACE(withShm);
    constexpr int kW = 330, kH = 200;
    XvfbServer::Options options;
    options.width = kW;
    options.height = kH;
    if (!withShm) options.extraArgs = {"-extension", "MIT-SHM"};
    XvfbServer xvfb(options);
    std::vector<uint32_t> screen = Pattern(kW, kH, 1);
    xvfb.PutPixels(0, 0, kW, kH, screen);
    auto draw = [&](int x, int y, int w, int h, uint32_t seed) {
      const auto region = Pattern(w, h, seed);
      xvfb.PutPixels(x, y, w, h, region);
      for (int r = 0; r < h; ++r) {
        std::copy_n(&region[static_cast<size_t>(r) * w], w, &screen[(y + r) * kW + x]);
      }
    };
    // What happens before each grab; "hold" keeps the picture (so the pool runs dry and the
    // free buffers grow old), "release" lets every held one go.
    struct Step { const char* what; std::function<void()> act; bool hold = false; };
    std::vector<PicturePtr> held;
    const std::vector<Step> steps = {
        {"nothing", [] {}},
        {"a word", [&] { draw(100, 50, 40, 12, 2); }},
        {"nothing again", [] {}},
        {"the bottom row", [&] { draw(0, kH - 1, kW, 1, 3); }, true},
        {"the top row", [&] { draw(0, 0, kW, 1, 4); }, true},
        {"a window", [&] { draw(10, 20, 200, 150, 5); }, true},
        {"the word again", [&] { draw(100, 50, 40, 12, 6); }},
        {"release", [&] { held.clear(); }},
        {"one pixel", [&] { draw(kW - 1, 100, 1, 1, 7); }},
        {"rows far apart", [&] { draw(5, 3, 60, 2, 8); draw(200, 190, 60, 4, 9); }},
        {"everything", [&] { draw(0, 0, kW, kH, 10); }},
        {"nothing at last", [] {}}};

    XcbScreens screens(xvfb.Display());
    auto grabber = screens.CreateGrabber();
    const ScreenRect all{0, 0, kW, kH};
    ScreenCodecV2 fromGrabs(kW, kH), fromCopies(kW, kH);
    PicturePtr previous = grabber->Grab(all);
    ASSERT_TRUE(*previous == screen);
    fromGrabs.encode(previous, false);
    fromCopies.encode(std::make_shared<const Pixels>(screen), false);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      const std::vector<uint32_t> before = screen;
      step.act();
      PicturePtr picture = grabber->Grab(all);
      EXPECT_TRUE(*picture == screen);
      // An unchanged screen costs no copy: the same picture comes back.
      EXPECT_EQ(picture == previous, screen == before);
      EXPECT_EQ(*fromGrabs.encode(picture, false).Data(),
                *fromCopies.encode(std::make_shared<const Pixels>(screen), false).Data());
      if (step.hold) held.push_back(picture);
      previous = picture;
    }
  }
}

TEST_F(XcbScreensTest, MonitorsAreTheScreens) {
  XvfbServer xvfb;
  XcbScreens screens(xvfb.Display());
  auto list = screens.GetScreens();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].bounds, (ScreenRect{0, 0, 1920, 1080}));
  EXPECT_EQ(list[0].modeWidth, 1920);

  ASSERT_TRUE(xvfb.SetTwoMonitors());
  list = screens.GetScreens();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "LEFT");
  EXPECT_EQ(list[0].bounds, (ScreenRect{0, 0, 960, 1080}));
  EXPECT_EQ(list[1].id, "RIGHT");
  EXPECT_EQ(list[1].bounds, (ScreenRect{960, 0, 960, 1080}));
  EXPECT_EQ(list[1].modeHeight, 1080);
  EXPECT_EQ(screens.GetDefaultScreen().id, "LEFT");
}

TEST_F(XcbScreensTest, MissingDisplayFailsWithoutCrashing) {
  XcbScreens screens(":65000");
  EXPECT_THROW(screens.GetScreens(), std::runtime_error);
  EXPECT_THROW(screens.CreateGrabber(), std::runtime_error);
}

TEST_F(XcbScreensTest, PointerPositionFollowsAnIndependentMove) {
  XvfbServer xvfb({640, 480, {}});
  XcbScreens screens(xvfb.Display());
  for (const ScreenPoint where : {ScreenPoint{123, 45}, ScreenPoint{0, 0}, ScreenPoint{639, 479}}) {
    ASSERT_EQ(xvfb.RunWithDisplay({"xdotool", "mousemove", std::to_string(where.x),
                              std::to_string(where.y)}).status, 0);
    EXPECT_EQ(screens.GetPointerPosition(), where);
  }
}

}  // namespace
}  // namespace qln
