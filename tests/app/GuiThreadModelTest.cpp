// The orchestrator under the GUI thread model: a stop asked for on the GUI thread (a toolbar
// press, the window's close) joins capture and may wait for the network, so it must run
// elsewhere while the GUI thread goes on handling events.
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FakeSession.h"
#include "support/QtApp.h"
#include "ui/GuiThread.h"

namespace qln::test {
namespace {

using namespace std::chrono_literals;

TEST(GuiThreadModel, AStopAskedOnTheGuiThreadLeavesItHandlingEventsWhileCaptureStops) {
  QtApp();
  Session s;
  s.StartSharing();
  std::atomic<int> ticks{0};
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);

  // Capture's stop waits until the GUI thread has handled a few timer events: were it run on
  // the GUI thread, it would wait for itself until the limit.
  std::atomic<bool> stopRanOnGui{true};
  std::atomic<bool> guiKeptTicking{false};
  std::atomic<bool> stopped{false};
  s.parts->capture->onStop = [&] {
    stopRanOnGui = gui::IsGuiThread();
    const int before = ticks;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (ticks < before + 3 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
    guiKeptTicking = ticks >= before + 3;
    stopped = true;
  };

  s.app->OnStopSharing(true);
  EXPECT_TRUE(s.app->StopPending());  // the stopping flag is up at once
  ASSERT_TRUE(ProcessEventsUntil([&] { return s.log->Count("window.CloseWindow") == 1; }));
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(stopRanOnGui);
  EXPECT_TRUE(guiKeptTicking);
  EXPECT_EQ(s.log->Count("capture.StopCapture"), 1u);
}

}  // namespace
}  // namespace qln::test
