// The whole capture path on a real display: a picture drawn on a private Xvfb split into two
// monitors is grabbed by the X11 source, encoded by the capture loop and decoded back by
// ffmpeg; the decoded frames must show what the display showed.
#include <gtest/gtest.h>

#include <random>

#include "capture/CaptureScreen.h"
#include "capture/FakeCaptureListener.h"
#include "mediaserver/FlvWriter.h"
#include "platform/linux/XcbScreens.h"
#include "support/fakes/FakeTime.h"
#include "support/peers/FfmpegDecode.h"
#include "support/peers/XvfbServer.h"

namespace qln {
namespace {

using test::XvfbServer;

// Flat areas, edges and noise, so that both colour modes and many blocks are exercised.
std::vector<uint32_t> Picture(int width, int height) {
  std::mt19937 random(42);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t& p = pixels[static_cast<size_t>(y) * width + x];
      if ((x / 100 + y / 70) % 3 == 0) {
        p = random() & 0x00ffffff;
      } else {
        p = (static_cast<uint32_t>(x & 0xff) << 16) | (static_cast<uint32_t>(y & 0xff) << 8) |
            static_cast<uint32_t>((x + y) & 0xff);
      }
    }
  }
  return pixels;
}

// The part of the drawn picture under a rectangle, as ffmpeg's bgr24 bytes.
std::vector<uint8_t> ExpectedBgr(const std::vector<uint32_t>& picture, int pictureWidth,
                                 const ScreenRect& rect) {
  std::vector<uint8_t> bgr;
  bgr.reserve(static_cast<size_t>(rect.width) * rect.height * 3);
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      const uint32_t p = picture[static_cast<size_t>(y) * pictureWidth + x];
      bgr.push_back(static_cast<uint8_t>(p));
      bgr.push_back(static_cast<uint8_t>(p >> 8));
      bgr.push_back(static_cast<uint8_t>(p >> 16));
    }
  }
  return bgr;
}

int MaxChannelError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  }
  return worst;
}

test::DecodedVideo Decode(const test::TempDir& dir, const std::string& name,
                          const std::vector<CaptureEvent>& frames, int width, int height) {
  mediaserver::FlvWriter flv;
  for (const auto& frame : frames) {
    flv.AddVideoTag(static_cast<uint32_t>(frame.timestamp), *frame.videoData.Data());
  }
  flv.Save(dir / name);
  return test::FfmpegDecodeBgr24((dir / name).string(), width, height);
}

TEST(CaptureXvfbTest, DecodedFramesShowWhatTheDisplayShowed) {
  if (!XvfbServer::Available() || test::FindProgram("ffmpeg").empty()) {
    GTEST_SKIP() << "needs Xvfb and ffmpeg";
  }
  XvfbServer xvfb;
  ASSERT_TRUE(xvfb.SetTwoMonitors());
  const auto picture = Picture(xvfb.Width(), xvfb.Height());
  xvfb.PutPixels(0, 0, xvfb.Width(), xvfb.Height(), picture);

  auto clock = std::make_shared<test::FakeClock>();
  test::FakeCaptureListener listener;
  CaptureEnvironment env;
  env.screens = std::make_shared<XcbScreens>(xvfb.Display());
  env.clock = clock;
  env.captureWaiter = std::make_shared<test::FakeWaiter>(clock);
  env.queueWaiter = std::make_shared<test::FakeWaiter>(std::make_shared<test::FakeClock>());
  env.startSendQueue = false;
  CaptureScreen cs(listener, env);
  const ScreenRect left{0, 0, xvfb.Width() / 2, xvfb.Height()};
  const ScreenRect right{xvfb.Width() / 2, 0, xvfb.Width() / 2, xvfb.Height()};
  ASSERT_EQ(CaptureScreen::GetRectByScreenDeviceIndex(env.screens->GetScreens(), 0), left);
  ASSERT_EQ(cs.Geometry().width, left.width);

  cs.BeginThread();
  auto pass = [&] {
    clock->Advance(std::chrono::milliseconds(20));
    cs.RunPass();
    cs.Dispatcher().RunCycle();
  };
  // A 15-bit key frame, then after the profile change a 24-bit one, which is lossless.
  pass();
  cs.OnChangeSettings(eSharingQuality::Quality, -1);
  pass();
  pass();
  const test::TempDir dir;
  const auto leftFrames = listener.TakeFrames();
  ASSERT_EQ(leftFrames.size(), 2u);
  const auto leftVideo = Decode(dir, "left.flv", leftFrames, left.width, left.height);
  ASSERT_TRUE(leftVideo.ok) << leftVideo.error;
  ASSERT_EQ(leftVideo.frames.size(), 2u);
  const auto leftExpected = ExpectedBgr(picture, xvfb.Width(), left);
  EXPECT_LE(MaxChannelError(leftVideo.frames[0], leftExpected), 7);  // 5 bits per channel
  EXPECT_TRUE(leftVideo.frames[1] == leftExpected);

  // The second monitor, after the server has confirmed the switch.
  cs.OnChangeSettings(eSharingQuality::Quality, 1);
  cs.Notify();
  pass();
  EXPECT_EQ(cs.Geometry().x, right.x);
  const auto rightFrames = listener.TakeFrames();
  ASSERT_EQ(rightFrames.size(), 1u);
  EXPECT_TRUE(rightFrames[0].videoData.IsKeyframe());
  const auto rightVideo = Decode(dir, "right.flv", rightFrames, right.width, right.height);
  ASSERT_TRUE(rightVideo.ok) << rightVideo.error;
  ASSERT_EQ(rightVideo.frames.size(), 1u);
  EXPECT_TRUE(rightVideo.frames[0] == ExpectedBgr(picture, xvfb.Width(), right));
  cs.Stop();
  cs.EndThread();
}

}  // namespace
}  // namespace qln
