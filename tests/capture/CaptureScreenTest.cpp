// The capture loop driven pass by pass on scripted screens, a fake clock and a recording
// listener; the send queue is driven by hand beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "capture/CaptureManager.h"
#include "capture/CaptureScreen.h"
#include "capture/FakeCaptureListener.h"
#include "logger/ThreadName.h"
#include "support/fakes/FakeScreens.h"
#include "support/fakes/FakeTime.h"
#include "support/fakes/WaitUntil.h"

namespace qln {
namespace {

using namespace std::chrono_literals;
using test::FakeScreens;
using test::WaitUntil;

class CaptureScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }
  void TearDown() override {
    if (cs) cs->Stop();
  }

  void Build() {
    CaptureEnvironment env;
    env.screens = screens;
    env.clock = clock;
    env.captureWaiter = waiter;
    // The queue's pauses run on a clock of their own, so they do not shift the timestamps.
    env.queueWaiter = std::make_shared<test::FakeWaiter>(std::make_shared<test::FakeClock>());
    env.startSendQueue = false;
    cs = std::make_unique<CaptureScreen>(listener, env);
    cs->BeginThread();
  }

  // One capture pass, then the send queue delivers what it got; the delivered frame, if any.
  std::optional<CaptureEvent> Pass() {
    cs->RunPass();
    cs->Dispatcher().RunCycle();
    auto frames = listener.TakeFrames();
    EXPECT_LE(frames.size(), 1u);
    if (frames.empty()) return std::nullopt;
    return frames.front();
  }

  // Which of the next passes send a frame, as a string: 'K' key, 'f' other frame, '.' none.
  std::string Passes(int count) {
    std::string result;
    for (int i = 0; i < count; ++i) {
      const auto frame = Pass();
      result += !frame ? '.' : (frame->videoData.IsKeyframe() ? 'K' : 'f');
    }
    return result;
  }

  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::shared_ptr<test::FakeWaiter> waiter = std::make_shared<test::FakeWaiter>(clock);
  std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>(std::vector<ScreenInfo>{
      FakeScreens::Screen("A", 0, 0, 64, 48), FakeScreens::Screen("B", 64, 0, 96, 80)});
  test::FakeCaptureListener listener;
  std::unique_ptr<CaptureScreen> cs;
  // The captured screen the present capture writes.
  const CaptureGeometry& geometry() const { return cs->Geometry(); }
};

TEST_F(CaptureScreenTest, BuildingReadsTheDefaultScreen) {
  EXPECT_EQ(geometry().deviceIndex, 0);
  EXPECT_EQ(geometry().width, 64);
  EXPECT_EQ(geometry().height, 48);

  screens->SetScreens({FakeScreens::Screen("A", 0, 0, 64, 48),
                       FakeScreens::Screen("B", -96, 10, 96, 80)},
                      1);
  cs->Stop();
  Build();
  EXPECT_EQ(geometry().deviceIndex, 1);
  EXPECT_EQ(geometry().deviceIndexPending, 1);
  EXPECT_EQ(geometry().x, -96);
  EXPECT_EQ(geometry().y, 10);
  EXPECT_EQ(geometry().width, 96);
}

TEST_F(CaptureScreenTest, StaticScreenSendsAKeyFrameThenAnUnchangedFrameEveryTwoSeconds) {
  EXPECT_EQ(Passes(9), "K...f...f");
  for (const auto& call : waiter->TakeCalls()) {
    EXPECT_TRUE(call.sleep);
    EXPECT_EQ(call.duration, 500ms);
  }
  // Every pass hides the pointer window around its grab.
  const auto calls = listener.TakeCalls();
  ASSERT_EQ(calls.size(), 18u);
  EXPECT_EQ(calls[0], "hide");
  EXPECT_EQ(calls[1], "show");
  // A change is sent at once.
  screens->SetColor(0x00ff0000);
  EXPECT_EQ(Passes(1), "f");
}

TEST_F(CaptureScreenTest, TimestampsCountFromTheBuild) {
  clock->Advance(250ms);
  const auto first = Pass();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->timestamp, 250);
  screens->SetColor(1);
  const auto second = Pass();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->timestamp, 750);  // after the first pass's 500 ms pause
}

TEST_F(CaptureScreenTest, PauseSendsUnchangedFramesAndUnPauseAKeyFrame) {
  clock->Advance(100ms);
  ASSERT_EQ(Passes(1), "K");
  const int64_t lastTs = cs->LastTsBeforePause();
  ASSERT_GT(lastTs, 0);
  screens->TakeGrabs();
  listener.TakeCalls();
  cs->Pause();
  // The report of the pause comes once, with the last frame's timestamp.
  EXPECT_EQ(Passes(9), "...f...f.");
  EXPECT_EQ(listener.TakeLastSends(), std::vector<int64_t>{lastTs});
  EXPECT_TRUE(screens->TakeGrabs().empty());
  EXPECT_EQ(listener.TakeCalls().size(), 18u);  // hide and show on every paused pass
  EXPECT_EQ(cs->LastTsBeforePause(), 0);

  screens->SetColor(0x00123456);  // changed during the pause
  cs->UnPause();
  EXPECT_EQ(Passes(2), "K.");
  cs->UnPause();  // unchanged picture, still a key frame
  EXPECT_EQ(Passes(1), "K");
}

// The send queue may lower the rate while a pause counts its unchanged passes: the keep-alive
// frame is due as soon as the count reaches the new mark or is already past it.
TEST_F(CaptureScreenTest, PauseKeepAliveFrameStillComesAfterTheRateDrops) {
  ASSERT_EQ(Passes(1), "K");
  cs->Pause();
  ASSERT_EQ(Passes(3), "...");  // three of the four passes of two seconds at two per second
  // Meanwhile the connection is congested ten times in a row: the queue drops what it holds
  // each time, and then the rate.
  const FrameSV2 large(std::vector<uint8_t>(64 * 1024, 0), false);
  for (int i = 0; i < captureEventDispatcher::kRateStepCount; ++i) {
    listener.pending = 1;
    cs->Dispatcher().AddEvents(CaptureEvent{large, 1});
    cs->Dispatcher().RunCycle();
    listener.pending = 0;
    cs->Dispatcher().RunCycle();  // drained: capture goes on
  }
  ASSERT_EQ(cs->FrameRate(), 1);
  EXPECT_EQ(Passes(1), "f");
}

TEST_F(CaptureScreenTest, PauseBeforeTheFirstFrameReportsNothing) {
  cs->Pause();
  EXPECT_EQ(Passes(4), "...f");
  EXPECT_TRUE(listener.TakeLastSends().empty());
}

// UnPause may land while a paused pass is under way: its key frame must not be lost.
TEST_F(CaptureScreenTest, UnPauseDuringAPausedPassStillGivesAKeyFrame) {
  ASSERT_EQ(Passes(1), "K");
  cs->Pause();
  listener.onShow = [&] {
    listener.onShow = nullptr;
    cs->UnPause();
  };
  EXPECT_EQ(Passes(2), ".K");
}

TEST_F(CaptureScreenTest, ProfileChangeTakesEffectAfterThePassWithAKeyFrame) {
  ASSERT_EQ(Passes(1), "K");
  cs->OnChangeSettings(eSharingQuality::Quality, -1);
  EXPECT_EQ(Passes(2), ".K");
  // The same profile again, or a screen index below 0, changes nothing.
  cs->OnChangeSettings(eSharingQuality::Quality, -1);
  EXPECT_EQ(Passes(2), "..");
  EXPECT_EQ(geometry().deviceIndexPending, 0);
  cs->OnChangeSettings(eSharingQuality::Performance, -1);
  cs->OnChangeSettings(eSharingQuality::Performance, -1);  // equal to the pending one
  EXPECT_EQ(Passes(2), ".K");
}

TEST_F(CaptureScreenTest, ScreenSwitchWaitsForTheServerWithOrWithoutAnAnswer) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    const int target = geometry().deviceIndex == 0 ? 1 : 0;
    const ScreenInfo info = screens->GetScreens()[static_cast<size_t>(target)];
    Pass();
    // A frame still queued for the old screen is dropped by the switch.
    listener.pending = 1;
    screens->SetColor(answered ? 7 : 8);
    cs->RunPass();
    ASSERT_FALSE(cs->Dispatcher().queueIsEmpty());
    listener.pending = 0;
    screens->TakeGrabs();
    waiter->TakeCalls();
    listener.TakeCalls();

    cs->OnChangeSettings(eSharingQuality::Performance, target);
    if (answered) cs->Notify();
    const auto frame = Pass();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->videoData.IsKeyframe());
    EXPECT_TRUE(cs->Dispatcher().queueIsEmpty());
    EXPECT_EQ(geometry().deviceIndex, target);
    EXPECT_EQ(geometry().x, info.bounds.x);
    EXPECT_EQ(geometry().width, info.modeWidth);
    EXPECT_EQ(screens->TakeGrabs(), std::vector<ScreenRect>{CaptureScreen::GetRectByScreenDeviceIndex(
                                        screens->GetScreens(), target)});
    const auto waits = waiter->TakeCalls();
    ASSERT_GE(waits.size(), 2u);
    EXPECT_FALSE(waits[0].sleep);
    EXPECT_EQ(waits[0].duration, 10000ms);
    EXPECT_EQ(waits[0].woken, answered);
    // The orchestrator reports a switch itself: no size report from capture.
    EXPECT_EQ(listener.TakeCalls(), (std::vector<std::string>{"hide", "show"}));
  }
}

TEST_F(CaptureScreenTest, SizeChangeIsReportedThenFollowedInTheSamePass) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    Pass();
    const int width = answered ? 80 : 72;
    screens->SetScreens({FakeScreens::Screen("A", 0, 0, width, 40),
                         FakeScreens::Screen("B", 64, 0, 96, 80)});
    listener.onResChange = [&](int, int) {
      if (answered) cs->Notify();
    };
    waiter->TakeCalls();
    listener.TakeCalls();
    screens->TakeGrabs();

    const auto frame = Pass();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->videoData.IsKeyframe());
    EXPECT_EQ(listener.TakeCalls(),
              (std::vector<std::string>{"res " + std::to_string(width) + "x40", "hide", "show"}));
    EXPECT_EQ(geometry().width, width);
    EXPECT_EQ(geometry().height, 40);
    EXPECT_EQ(screens->TakeGrabs(), (std::vector<ScreenRect>{{0, 0, width, 40}}));
    const auto waits = waiter->TakeCalls();
    ASSERT_EQ(waits.size(), 2u);  // the size wait, then the pacing; no second wait
    EXPECT_EQ(waits[0].duration, 10000ms);
    EXPECT_EQ(waits[0].woken, answered);
    EXPECT_TRUE(waits[1].sleep);
    EXPECT_EQ(Passes(1), ".");  // settled
  }
}

TEST_F(CaptureScreenTest, SizeChangeWhilePausedIsReportedOnceAndFollowedAfterThePause) {
  ASSERT_EQ(Passes(1), "K");
  cs->Pause();
  screens->SetScreens({FakeScreens::Screen("A", 0, 0, 80, 40)});
  Passes(4);
  const auto calls = listener.TakeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "res 80x40"), 1);
  cs->UnPause();
  EXPECT_EQ(Passes(1), "K");
  EXPECT_EQ(geometry().width, 80);
}

TEST_F(CaptureScreenTest, VanishedScreenFallsBackToTheDefault) {
  cs->OnChangeSettings(eSharingQuality::Performance, 1);
  ASSERT_EQ(Passes(1), "K");
  ASSERT_EQ(geometry().deviceIndex, 1);
  screens->SetScreens({FakeScreens::Screen("A", 0, 0, 64, 48)});
  listener.TakeCalls();
  screens->TakeGrabs();

  EXPECT_EQ(Passes(1), "K");
  EXPECT_EQ(geometry().deviceIndex, 0);
  EXPECT_EQ(geometry().deviceIndexPending, 0);
  EXPECT_EQ(geometry().width, 64);
  EXPECT_EQ(listener.TakeCalls(), (std::vector<std::string>{"res 64x48", "hide", "show"}));
  EXPECT_EQ(screens->TakeGrabs(), (std::vector<ScreenRect>{{0, 0, 64, 48}}));
  EXPECT_EQ(Passes(4), "...f");
}

TEST_F(CaptureScreenTest, OversizedScreenIsCutToTheFormatsLimitEverywhere) {
  screens->SetScreens({FakeScreens::Screen("W", 0, 0, 5000, 20)});
  cs->Stop();
  Build();
  EXPECT_EQ(geometry().width, ScreenCodecV2::kMaxDimension);
  EXPECT_EQ(Passes(5), "K...f");
  EXPECT_EQ(screens->TakeGrabs().front(), (ScreenRect{0, 0, ScreenCodecV2::kMaxDimension, 20}));
  for (const auto& call : listener.TakeCalls()) EXPECT_NE(call.rfind("res", 0), 0u) << call;
}

TEST_F(CaptureScreenTest, FailedGrabIsLoggedAndTheLoopGoesOn) {
  ASSERT_EQ(Passes(1), "K");
  screens->SetFailGrab(true);
  listener.TakeCalls();
  EXPECT_EQ(Passes(2), "..");
  // The pointer window comes back even after a failed grab.
  EXPECT_EQ(listener.TakeCalls(), (std::vector<std::string>{"hide", "show", "hide", "show"}));
  screens->SetFailGrab(false);
  screens->SetColor(99);
  EXPECT_EQ(Passes(1), "f");
}

TEST_F(CaptureScreenTest, TenSlowPassesLowerTheRateAndTenQuickOnesRaiseIt) {
  screens->SetGrabCost(clock, 500ms);  // the whole interval at 2 frames per second
  uint32_t color = 0;
  // Passes that hand a frame over; the queue is emptied by hand so that its own rate rule
  // (small deliveries count as large while the threshold is 0) stays out of the way.
  auto changingPasses = [&](int count) {
    for (int i = 0; i < count; ++i) {
      screens->SetColor(++color);
      cs->RunPass();
      ASSERT_FALSE(cs->Dispatcher().queueIsEmpty());
      cs->Dispatcher().ClearQueue();
    }
  };
  changingPasses(9);
  EXPECT_EQ(cs->FrameRate(), 2);
  changingPasses(1);
  EXPECT_EQ(cs->FrameRate(), 1);
  waiter->TakeCalls();
  // At 1 frame per second a static screen sends every second pass.
  EXPECT_EQ(Passes(4), ".f.f");
  for (const auto& call : waiter->TakeCalls()) EXPECT_EQ(call.duration, 500ms);  // 1000 - 500

  screens->SetGrabCost(clock, 1000ms);
  changingPasses(5);  // slow at rate 1: no count, the rate cannot drop further
  screens->SetGrabCost(clock, 100ms);
  changingPasses(9);
  EXPECT_EQ(cs->FrameRate(), 1);
  changingPasses(1);
  EXPECT_EQ(cs->FrameRate(), 2);
}

TEST_F(CaptureScreenTest, PassesWithoutAFrameDoNotStepTheRate) {
  screens->SetGrabCost(clock, 600ms);
  Passes(30);  // mostly unchanged passes
  EXPECT_EQ(cs->FrameRate(), 2);
}

TEST_F(CaptureScreenTest, CongestionHoldsCaptureUntilTheConnectionDrains) {
  screens->SetScreens({FakeScreens::Screen("A", 0, 0, 256, 256)});
  screens->SetNoise(true);  // frames of many KB
  cs->Stop();
  Build();
  ASSERT_EQ(Passes(1), "K");  // sets the threshold from the key frame
  const int maxKb = cs->MaxKbInqueue();
  ASSERT_GT(maxKb, 0);
  listener.pending = 1;
  uint32_t color = 0;
  while (cs->Dispatcher().KbInQueue() <= maxKb) {
    screens->SetColor(++color);
    cs->RunPass();
  }
  cs->Dispatcher().RunCycle();  // drops everything
  EXPECT_TRUE(cs->Dispatcher().queueIsEmpty());
  screens->TakeGrabs();
  waiter->TakeCalls();
  cs->RunPass();  // held: no grab, a short wait
  EXPECT_TRUE(screens->TakeGrabs().empty());
  const auto waits = waiter->TakeCalls();
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].duration, 50ms);

  listener.pending = 0;
  cs->Dispatcher().RunCycle();  // releases capture
  EXPECT_EQ(Passes(1), "K");
}

TEST(CaptureThresholdTest, MaxKbInqueueIsOneAndAHalfMeanKeyFramesInWholeKb) {
  EXPECT_EQ(CaptureScreen::KbThreshold(150 + 90, 2), 180);
  EXPECT_EQ(CaptureScreen::KbThreshold(0, 1), 0);  // a first key frame under 1024 bytes
  EXPECT_EQ(CaptureScreen::KbThreshold(3, 2), 1);  // mean cut to 1 first, then 1.5 cut to 1
}

TEST_F(CaptureScreenTest, NoFrameIsHandedOverAfterStop) {
  ASSERT_EQ(Passes(1), "K");
  screens->SetScreens({FakeScreens::Screen("A", 0, 0, 80, 40)});
  listener.onResChange = [&](int, int) { cs->Stop(); };  // Stop lands during the size wait
  cs->RunPass();
  EXPECT_TRUE(cs->Dispatcher().queueIsEmpty());
  EXPECT_EQ(geometry().width, 0);
  EXPECT_FALSE(cs->IsActive());
}

struct NoMouse : ICaptureMouseListener {
  void OnEscapePress(const NativeEscapePressEvent&) override {}
  void OnMouseMoved(const NativeMouseMoveEvent&) override {}
  void OnMousePressed(const NativeMousePressEvent&) override {}
  void OnMouseWheelMoved(const NativeMouseWheelEvents&) override {}
};

// The real threads on fakes: StopCapture wakes the capture thread out of a 10 s wait and
// joins everything; nothing reaches the listener afterwards.
TEST(CaptureManagerTest, StopCaptureWakesAndJoinsTheThreads) {
  auto screens = std::make_shared<FakeScreens>(
      std::vector<ScreenInfo>{FakeScreens::Screen("A", 0, 0, 64, 48)});
  test::FakeCaptureListener listener;
  NoMouse mouse;
  std::atomic<bool> inSizeWait{false};
  listener.onResChange = [&](int, int) { inSizeWait = true; };
  CaptureEnvironment env;
  env.screens = screens;
  env.geometry = std::make_shared<CaptureGeometry>();
  CaptureManager manager(listener, mouse, env);
  EXPECT_EQ(env.geometry->width, 64);
  manager.StartCapture();

  ASSERT_TRUE(WaitUntil([&] { return listener.FrameCount() > 0; }, 20s));
  EXPECT_TRUE(listener.TakeFrames().front().videoData.IsKeyframe());

  screens->SetScreens({FakeScreens::Screen("A", 0, 0, 80, 40)});  // never answered
  ASSERT_TRUE(WaitUntil([&] { return inSizeWait.load(); }, 20s));
  const auto stopStart = std::chrono::steady_clock::now();
  manager.StopCapture();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 9s);  // not the 10 s wait
  listener.TakeCalls();
  listener.TakeFrames();
  // The threads are joined: a bounded wait finds nothing more reaching the listener.
  std::vector<std::string> lateCalls;
  EXPECT_FALSE(WaitUntil(
      [&] {
        for (auto& call : listener.TakeCalls()) lateCalls.push_back(std::move(call));
        return !lateCalls.empty() || listener.FrameCount() > 0;
      },
      100ms));
  EXPECT_TRUE(lateCalls.empty());
  EXPECT_EQ(listener.FrameCount(), 0u);
  EXPECT_EQ(env.geometry->width, 0);
  EXPECT_EQ(manager.GetCaptureNative(), nullptr);
  manager.Pause();  // harmless after the stop
}

// The log names each line's thread: the capture and send-queue threads must show up by name.
TEST(CaptureManagerTest, CaptureThreadsCarryTheirNamesIntoTheLog) {
  auto screens = std::make_shared<FakeScreens>(
      std::vector<ScreenInfo>{FakeScreens::Screen("A", 0, 0, 64, 48)});
  test::FakeCaptureListener listener;
  NoMouse mouse;
  std::promise<std::string> captureName;
  std::promise<std::string> queueName;
  std::atomic<bool> captureSeen{false};
  std::atomic<bool> queueSeen{false};
  listener.onShow = [&] {
    if (!captureSeen.exchange(true)) captureName.set_value(CurrentThreadName());
  };
  listener.onCaptureEvent = [&](const CaptureEvent&) {
    if (!queueSeen.exchange(true)) queueName.set_value(CurrentThreadName());
  };
  CaptureEnvironment env;
  env.screens = screens;
  CaptureManager manager(listener, mouse, env);
  manager.StartCapture();
  auto capture = captureName.get_future();
  auto queue = queueName.get_future();
  ASSERT_EQ(capture.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(queue.wait_for(20s), std::future_status::ready);
  manager.StopCapture();
  EXPECT_EQ(capture.get(), "CaptureScreen");
  EXPECT_EQ(queue.get(), "SendQueue");
}

}  // namespace
}  // namespace qln
