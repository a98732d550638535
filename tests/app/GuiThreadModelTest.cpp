// The orchestrator under the GUI thread model: a stop asked for on the GUI thread (a toolbar
// press, the window's close) joins capture and may wait for the network, so it must run
// elsewhere while the GUI thread goes on handling events.
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QMouseEvent>

#include "FakeSession.h"
#include "support/fakes/FakeScreens.h"
#include "support/fakes/QtApp.h"
#include "support/fakes/WaitUntil.h"
#include "ui/CustomButton.h"
#include "ui/GuiThread.h"
#include "ui/MainWindow.h"

namespace qln::test {
namespace {

using namespace std::chrono_literals;

// A capture whose stop waits until the GUI thread has handled a few timer events: run on the
// GUI thread, it would wait for itself until its limit.
class SlowCaptureStop {
 public:
  explicit SlowCaptureStop(FakeCapture& capture) {
    QObject::connect(&ticker_, &QTimer::timeout, [this] { ++ticks_; });
    ticker_.start(5);
    capture.onStop = [this] {
      ranOnGui_ = gui::IsGuiThread();
      const int before = ticks_;
      guiKeptTicking_ = WaitUntil([this, before] { return ticks_ >= before + 3; }, 20s);
      done_ = true;
    };
  }
  // Once the stop has run: it ran elsewhere, and the GUI thread handled events meanwhile.
  void Expect() {
    ASSERT_TRUE(ProcessEventsUntil([this] { return done_.load(); }));
    EXPECT_FALSE(ranOnGui_);
    EXPECT_TRUE(guiKeptTicking_);
  }

 private:
  QTimer ticker_;
  std::atomic<int> ticks_{0};
  std::atomic<bool> ranOnGui_{true};
  std::atomic<bool> guiKeptTicking_{false};
  std::atomic<bool> done_{false};
};

TEST(GuiThreadModel, AStopAskedOnTheGuiThreadLeavesItHandlingEventsWhileCaptureStops) {
  QtApp();
  Session s;
  s.StartSharing();
  SlowCaptureStop slow(*s.parts->capture);
  s.app->OnStopSharing(true);
  EXPECT_TRUE(s.app->StopPending());  // the stopping flag is up at once
  slow.Expect();
  ASSERT_TRUE(ProcessEventsUntil([&] { return s.log->Count("window.CloseWindow") == 1; }));
  EXPECT_EQ(s.log->Count("capture.StopCapture"), 1u);
}

// The same through the real toolbar: a press on Stop while capture takes its time to stop.
TEST(GuiThreadModel, TheToolbarsStopLeavesTheGuiThreadHandlingEvents) {
  QtApp();
  Session s;
  std::shared_ptr<MainWindow> toolbar;
  s.parts->makeWindow = [&](std::shared_ptr<IMainWindowListener> listener) {
    auto screens = std::make_shared<FakeScreens>(
        std::vector<ScreenInfo>{FakeScreens::Screen("a", 0, 0, 1920, 1080)});
    toolbar = MainWindow::Create(std::move(listener), s.options,
                                 {screens, s.parts->geometry, std::make_shared<SteadyClock>()});
    return toolbar;
  };
  s.StartSharing();
  ASSERT_TRUE(toolbar && toolbar->StopButton());
  SlowCaptureStop slow(*s.parts->capture);
  CustomButton* stop = toolbar->StopButton();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), stop->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(stop, &press);
  EXPECT_FALSE(toolbar->Dialog());
  slow.Expect();
  // The stop goes on past capture to the server; a plain Stop stays connected.
  EXPECT_TRUE(ProcessEventsUntil([&] { return s.log->Count("conn.SendStopEvent noWait") == 1; }));
}

}  // namespace
}  // namespace qln::test
