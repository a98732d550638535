// The toolbar on the offscreen platform with fake screens, a fake captured-screen geometry and a
// fake clock: its layout in every width configuration, the slide-in, the pop-ups, the pause
// guard, stopping, handovers and the settings.
#include "ui/MainWindow.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "support/fakes/CapturedLog.h"
#include "support/fakes/FakeCaptureGeometry.h"
#include "support/fakes/FakeScreens.h"
#include "support/fakes/FakeTimerService.h"
#include "support/fakes/QtApp.h"
#include "ui/Colors.h"
#include "ui/CustomButton.h"
#include "ui/RdWindow.h"
#include "ui/SettingWindow.h"
#include "ui/Texts.h"

namespace qln {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Records the toolbar's requests, and on which thread they came.
class RecordingListener final : public IMainWindowListener {
 public:
  explicit RecordingListener(std::shared_ptr<test::FakeCaptureGeometry> geometry)
      : geometry_(std::move(geometry)) {}
  void OnChangeSettings(eSharingQuality quality, int screenIndex) override {
    // As capture does: a screen index of 0 or more becomes the pending screen.
    if (screenIndex >= 0) geometry_->pending = screenIndex;
    // Recorded after the pending screen is set, so a test that has waited for this request can
    // rely on the screen being pending.
    Add("settings " + getStrValue(quality) + " " + std::to_string(screenIndex));
  }
  void OnPauseSharing(bool pause) override { Add(std::string("pause ") + (pause ? "on" : "off")); }
  void OnRdcRequest(int userId) override { Add("rdc " + std::to_string(userId)); }
  void OnRdpRequest(int userId) override { Add("rdp " + std::to_string(userId)); }
  void OnStopSharing(bool stayOpen) override { Add(std::string("stop ") + (stayOpen ? "stay" : "close")); }

  // Hands over the calls and empties the list, so each check sees only what came since the
  // previous one.
  Calls Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // Never goes back to false, so one check at the end of a test covers all its requests.
  bool AnyOnGuiThread() const { return onGui_; }
  std::thread::id LastThread() const {
    std::lock_guard lock(mutex_);
    return lastThread_;
  }

 private:
  void Add(std::string call) {
    // Requests come from the toolbar's worker or from a thread that takes a handover back, while
    // the test reads on the GUI thread.
    std::lock_guard lock(mutex_);
    if (gui::IsGuiThread()) onGui_ = true;
    lastThread_ = std::this_thread::get_id();
    calls_.push_back(std::move(call));
  }
  std::shared_ptr<test::FakeCaptureGeometry> geometry_;
  mutable std::mutex mutex_;
  Calls calls_;
  std::atomic<bool> onGui_{false};
  std::thread::id lastThread_;
};

void Press(QWidget* widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // On a null widget this leaves only the helper; the calling test carries on with the failure
  // recorded.
  ASSERT_TRUE(widget);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, modifiers);
  // sendEvent() delivers before it returns, so a test can check the effect on the widgets right
  // after Press().
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5),
                      widget->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::NoButton, modifiers);
  QApplication::sendEvent(widget, &release);
}

// One mouse event as the window system delivers it during a press: to the widget that took the
// press, at a desktop position (Qt passes what that widget ignores on to its parents).
void SendMouse(QWidget* widget, QEvent::Type type, QPoint desktop, Qt::MouseButtons held) {
  ASSERT_TRUE(widget);
  // The local position is worked out anew for each event, because the bar, and the widget with it,
  // may have moved since the last one.
  QMouseEvent event(type, widget->mapFromGlobal(QPointF(desktop)), QPointF(desktop),
                    Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// A press on the widget at `at` (its own coordinates), moves with the button held that take the
// pointer by (dx, dy) in a few steps, and the release there.
void Drag(QWidget* widget, QPoint at, int dx, int dy) {
  // Fixed as a desktop point before the press: mapping `at` again during the drag would add the
  // bar's own movement to the pointer's.
  const QPoint start = widget->mapToGlobal(at);
  SendMouse(widget, QEvent::MouseButtonPress, start, Qt::LeftButton);
  constexpr int kSteps = 5;
  for (int step = 1; step <= kSteps; ++step) {
    // Multiplying before dividing makes the last step land exactly on the target: for (120, 200)
    // the steps are (24, 40), (48, 80) and so on up to (120, 200).
    SendMouse(widget, QEvent::MouseMove, start + QPoint(dx, dy) * step / kSteps, Qt::LeftButton);
  }
  SendMouse(widget, QEvent::MouseButtonRelease, start + QPoint(dx, dy), Qt::NoButton);
}

// Takes the pixel at (2, 2) of the rendered button as its background colour. The mask drops the
// alpha byte, as Rgb() does, so that the two can be compared.
QRgb Face(QWidget* button) { return button->grab().toImage().pixel(2, 2) & 0xFFFFFF; }
QRgb Rgb(const QColor& color) { return color.rgb() & 0xFFFFFF; }

class ToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QtApp();
    Texts::ResetForTests();
    Texts::initInstance("en");
  }
  void TearDown() override {
    // Also covers a test that stopped early with its bar still open. After a test that closed the
    // bar itself this is one more close, which is allowed.
    if (window_) window_->CloseWindow();
    Texts::ResetForTests();
  }

  // A toolbar for a launch with this platform version, built on this (the GUI) thread.
  void Build(const std::string& version = "8.5.1.0", bool hideRdc = false,
             const std::string& osName = "Linux") {
    // Replaces the options and the window, so a test that builds several bars closes each one
    // before the next call.
    options_ = std::make_shared<Options>(osName);
    options_->SetVersion(version);
    options_->SetHideRdc(hideRdc);
    // The fakes stay shared with the fixture, so a test can change the screens, the captured index
    // or the time while the bar lives.
    window_ = MainWindow::Create(listener_, options_, {screens_, geometry_, clock_});
  }
  void SlideIn() {
    // Tests that measure from Bar() need this first: before the animation ends, the bar is at some
    // height in between.
    window_->StartSlideIn();
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] { return window_->Dialog()->y() == window_->Layout().finalTop; }));
  }
  // A bar slid in that has given the laser pointer to Alice (42).
  void GiveThePointerToAlice() {
    Build();
    SlideIn();
    window_->OnAddUsers({UserRd(42, "Alice")});
    Press(window_->RdpButton());
    window_->RdpPopUp()->Button()->click();
    // Takes the request off the list, so the caller's next Take() shows only what happens
    // afterwards.
    EXPECT_EQ(Requests(1), Calls{"rdp 42"});
  }
  // Waits for the worker to have passed this many requests on.
  Calls Requests(size_t count) {
    // Running out of time is not reported here; the shorter list then fails the caller's
    // comparison. Requests beyond the count that have already arrived are returned too.
    test::ProcessEventsUntil([&] { return listener_->Count() >= count; });
    return listener_->Take();
  }
  QPoint Bar() const { return window_->Dialog()->pos(); }

  std::shared_ptr<test::FakeScreens> screens_ = std::make_shared<test::FakeScreens>(
      std::vector<ScreenInfo>{test::FakeScreens::Screen("a", 0, 0, 1920, 1080),
                              test::FakeScreens::Screen("b", 1920, 0, 1280, 1024)});
  std::shared_ptr<test::FakeCaptureGeometry> geometry_ =
      std::make_shared<test::FakeCaptureGeometry>();
  // The pause guard is tested by advancing this clock by hand, without real waiting.
  std::shared_ptr<test::FakeClock> clock_ = std::make_shared<test::FakeClock>();
  // Must come after geometry_, which is passed to its constructor.
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>(geometry_);
  std::shared_ptr<Options> options_;
  std::shared_ptr<MainWindow> window_;
};

TEST_F(ToolbarTest, TheWidthAndTheButtonsFollowTheVersionAndTheHiddenRemoteControl) {
  struct Case {
    const char* version;
    bool hideRdc;
    int width;  // of the window
    int pause, anno, rdc, rdp, separator, settings;  // -1: absent
  };
  // Buttons are 35 wide and start at x = 264, and an absent one moves all that follow to the left.
  // The full bar has buttons at 264, 299, 334 and 369, the separator at 404 and the settings at
  // 405, in a width of 444. Without remote control it is 444 - 35 = 409, without pause and
  // annotation 444 - 70 = 374, and without all three 339.
  const Case cases[] = {
      {"8.5.1.0", false, 444, 264, 299, 334, 369, 404, 405},
      {"9.0", true, 409, 264, 299, -1, 334, 369, 370},
      {"", false, 374, -1, -1, 264, 299, 334, 335},
      {"8.1.9.9", true, 339, -1, -1, -1, 264, 299, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.hideRdc ? " hidden" : ""));
    Build(c.version, c.hideRdc);
    EXPECT_EQ(window_->Dialog()->size(), QSize(c.width, 38));
    // An empty version counts as one without pause support, just like 8.1.9.9.
    EXPECT_EQ(window_->Layout().supportPauseBtn, c.pause >= 0);
    const std::pair<CustomButton*, int> buttons[] = {
        {window_->PauseButton(), c.pause}, {window_->AnnoButton(), c.anno},
        {window_->RdcButton(), c.rdc},     {window_->RdpButton(), c.rdp},
        {window_->SettingsButton(), c.settings}};
    for (const auto& [button, x] : buttons) {
      if (x < 0) {
        // An absent button is a null pointer, not a hidden widget.
        EXPECT_FALSE(button);
      } else {
        ASSERT_TRUE(button);
        EXPECT_EQ(button->geometry(), QRect(x, 0, 35, 34));
      }
    }
    EXPECT_EQ(window_->Separator()->geometry(), QRect(c.separator, 5, 1, 24));
    // Everything left of x = 264 keeps its place in all configurations.
    EXPECT_EQ(window_->StopButton()->geometry(), QRect(184, 4, 76, 26));
    EXPECT_EQ(window_->SharingLabel()->geometry(), QRect(64, 1, 109, 31));
    EXPECT_EQ(window_->SharingLabel()->text(),
              "<html><body><p>Connection in progress...</p></body></html>");
    EXPECT_EQ(window_->Dialog()->windowTitle(), "Quillon");
    EXPECT_TRUE(window_->Dialog()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window_->Dialog()->windowFlags() & Qt::FramelessWindowHint);
    // The separator is one line of its own colour on the bar's.
    const QImage bar = window_->Dialog()->grab().toImage();
    // Checks the separator's column and the one before it, so a line that is too wide or shifted
    // to the left fails.
    EXPECT_EQ(bar.pixel(c.separator, 10) & 0xFFFFFF, Rgb(Colors::colorSepButton));
    EXPECT_EQ(bar.pixel(c.separator - 1, 10) & 0xFFFFFF, Rgb(Colors::colorBg));
    window_->CloseWindow();
  }
}

TEST_F(ToolbarTest, TheBarSlidesDownToItsPlaceAtTheTopCentre) {
  // The place depends on the system name given to the options, so all three can be checked on one
  // machine.
  const std::pair<const char*, int> cases[] = {{"Linux", 28}, {"Mac OS X", 20}, {"Windows 10", -2}};
  for (const auto& [os, top] : cases) {
    SCOPED_TRACE(os);
    Build("8.5.1.0", false, os);
    window_->StartSlideIn();
    // It starts its own height above its place, 960 - 222 = 738 from the left.
    EXPECT_EQ(window_->Dialog()->pos(), QPoint(738, top - 38));
    EXPECT_TRUE(window_->Dialog()->isVisible());
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return window_->Dialog()->y() == top; }));
    EXPECT_EQ(window_->Dialog()->x(), 738);
    window_->CloseWindow();
  }
}

TEST_F(ToolbarTest, PopUpsOpenUnderTheirButtonsOneAtATime) {
  Build();
  SlideIn();
  const QPoint bar = Bar();
  EXPECT_FALSE(window_->RdcPopUp()->IsVisible());
  Press(window_->RdcButton());
  EXPECT_TRUE(window_->RdcPopUp()->IsVisible());
  // A pop-up starts 2 to the right of its button and just below its 34 rows: 334 + 2 = 336 here,
  // 369 + 2 = 371 for the pointer and 405 + 2 = 407 for the settings.
  EXPECT_EQ(window_->RdcPopUp()->GetBounds(), QRect(bar + QPoint(336, 35), QSize(244, 150)));
  EXPECT_EQ(Face(window_->RdcButton()), Rgb(Colors::colorOverMainIcoButton));
  // A second press on the same button closes its pop-up and gives the button back its plain
  // colour.
  Press(window_->RdcButton());
  EXPECT_FALSE(window_->RdcPopUp()->IsVisible());
  EXPECT_EQ(Face(window_->RdcButton()), Rgb(Colors::colorBg));

  Press(window_->RdcButton());
  // Pressed while the other pop-up is open: the press must close that one and open its own.
  Press(window_->RdpButton());
  EXPECT_FALSE(window_->RdcPopUp()->IsVisible());
  EXPECT_TRUE(window_->RdpPopUp()->IsVisible());
  EXPECT_EQ(window_->RdpPopUp()->GetBounds(), QRect(bar + QPoint(371, 35), QSize(244, 150)));
  Press(window_->SettingsButton());
  EXPECT_FALSE(window_->RdpPopUp()->IsVisible());
  EXPECT_EQ(window_->Settings()->GetBounds(), QRect(bar + QPoint(407, 35), QSize(244, 210)));
  EXPECT_EQ(Face(window_->SettingsButton()), Rgb(Colors::colorOverMainIcoButton));
}

// A drag starts only from the bar itself (the status text included, its largest part): a press
// that a button took stays the button's when the pointer slides off it.
TEST_F(ToolbarTest, OnlyAPressOnTheBarItselfDragsIt) {
  Build();
  SlideIn();
  const QPoint start = Bar();
  const std::pair<const char*, CustomButton*> buttons[] = {
      {"pause", window_->PauseButton()},
      {"remote control", window_->RdcButton()},
      {"settings", window_->SettingsButton()}};
  for (const auto& [name, button] : buttons) {
    SCOPED_TRACE(name);
    // From y = 17 down by 25 ends at 42, just off the 34 high button; the next drag ends far away
    // from the bar.
    Drag(button, QPoint(17, 17), 0, 25);
    Drag(button, QPoint(17, 17), 300, 200);
    EXPECT_EQ(Bar(), start);
  }

  Press(window_->SettingsButton());
  ASSERT_TRUE(window_->Settings()->IsVisible());
  // The press goes to the label, so the drag works only if the label passes the mouse events on to
  // the bar. Moving the bar must also close the open pop-up, whose place was set from the bar's
  // old position.
  Drag(window_->SharingLabel(), QPoint(40, 15), 120, 200);
  EXPECT_EQ(Bar(), start + QPoint(120, 200));
  EXPECT_FALSE(window_->Settings()->IsVisible());
  EXPECT_EQ(Face(window_->SettingsButton()), Rgb(Colors::colorBg));
}

TEST_F(ToolbarTest, ASharersPressHidesThePopUpsOnlyOutsideThemAndTheBar) {
  Build();
  SlideIn();
  // The captured screen is the second one: the hook's positions are relative to it.
  geometry_->index = 1;
  Press(window_->SettingsButton());
  // Measured once for all cases: the bar does not move here, so the pop-up opens again at the same
  // place.
  const QRect popUp = *window_->Settings()->GetBounds();
  const QRect bar = window_->Dialog()->geometry();
  struct Case {
    const char* name;
    QPoint desktop;
    bool keeps;
  };
  // The left and top edges belong to the pop-up, while x + width and y + height are the first
  // column and row outside it. The cases sit on both sides of those limits.
  const Case cases[] = {
      {"pop-up's top-left corner", popUp.topLeft(), true},
      {"pop-up's last column", QPoint(popUp.x() + popUp.width() - 1, popUp.y() + 5), true},
      {"just right of the pop-up", QPoint(popUp.x() + popUp.width(), popUp.y() + 5), false},
      {"just below the pop-up", QPoint(popUp.x() + 5, popUp.y() + popUp.height()), false},
      {"on the bar", bar.topLeft(), true},
      {"elsewhere", QPoint(5, 500), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed only after a case that closed the pop-up; pressing while it is open would close it.
    if (!window_->Settings()->IsVisible()) Press(window_->SettingsButton());
    ASSERT_TRUE(window_->Settings()->IsVisible());
    // The second screen starts at x = 1920 and y = 0, so only x is shifted. The desktop point (5,
    // 500) is handed over as (-1915, 500), a position left of the captured screen.
    window_->HideOnClick(NativeMousePressEvent(c.desktop.x() - 1920.0, c.desktop.y(),
                                               eMouseButton::Left));
    EXPECT_EQ(window_->Settings()->IsVisible(), c.keeps);
    EXPECT_EQ(Face(window_->SettingsButton()),
              Rgb(c.keeps ? Colors::colorOverMainIcoButton : Colors::colorBg));
  }
  // With no pop-up open nothing changes.
  window_->HideOnClick(NativeMousePressEvent(0, 0, eMouseButton::Left));
  EXPECT_FALSE(window_->Settings()->IsVisible());
}

TEST_F(ToolbarTest, PausePressesWithinASecondOfTheLastAreIgnored) {
  Build();
  SlideIn();
  clock_->Advance(999ms);  // since the bar was built
  Press(window_->PauseButton());
  // Building the bar counts as the last press, so 999 ms after it the press is still dropped.
  EXPECT_FALSE(window_->IsInPause());
  clock_->Advance(1ms);
  // Exactly 1000 ms after building is enough. It also shows that the ignored press, 1 ms ago, did
  // not start the second anew.
  Press(window_->PauseButton());
  EXPECT_TRUE(window_->IsInPause());
  EXPECT_FALSE(window_->GetIsAnnoPause());
  EXPECT_EQ(window_->SharingLabel()->text(),
            "<html><body><p>Your screen is currently paused</p></body></html>");
  // While paused, only the pause button remains usable among the icon buttons.
  EXPECT_FALSE(window_->AnnoButton()->isEnabled());
  for (CustomButton* b : {window_->SettingsButton(), window_->RdcButton(), window_->RdpButton()}) {
    EXPECT_FALSE(b->isEnabled());
  }
  EXPECT_EQ(Face(window_->PauseButton()), Rgb(Colors::colorGreen));
  EXPECT_EQ(Requests(1), Calls{"pause on"});

  clock_->Advance(999ms);
  Press(window_->PauseButton());
  // The same limit holds for leaving the pause, now counted from the press that started it.
  EXPECT_TRUE(window_->IsInPause());
  clock_->Advance(1ms);
  Press(window_->PauseButton());
  EXPECT_FALSE(window_->IsInPause());
  // The captured index 0 is shown as screen 1, as the text counts from 1.
  EXPECT_EQ(window_->SharingLabel()->text(),
            "<html><body><p>Your screen 1 is currently shared</p></body></html>");
  EXPECT_TRUE(window_->AnnoButton()->isEnabled());
  EXPECT_TRUE(window_->SettingsButton()->isEnabled());
  EXPECT_EQ(Face(window_->PauseButton()), Rgb(Colors::colorBg));
  EXPECT_EQ(Requests(1), Calls{"pause off"});

  // The annotation pause: the pause button is disabled and the flag stays set.
  clock_->Advance(1000ms);
  Press(window_->AnnoButton());
  EXPECT_TRUE(window_->GetIsAnnoPause());
  EXPECT_FALSE(window_->PauseButton()->isEnabled());
  // The listener gets the same request as for an ordinary pause; the difference shows only in
  // GetIsAnnoPause() and in which button is disabled.
  EXPECT_EQ(Requests(1), Calls{"pause on"});
  // All the requests of this test have to come through the worker, so a slow listener cannot block
  // the toolbar.
  EXPECT_FALSE(listener_->AnyOnGuiThread());
}

TEST_F(ToolbarTest, StopShiftStopAndClosingEachReachTheListenerOnce) {
  struct Case {
    const char* name;
    std::function<void(MainWindow&)> act;
    const char* request;
  };
  // Plain Stop asks to stay open; Shift+Stop and closing the bar both ask for a full close.
  const Case cases[] = {
      {"Stop", [](MainWindow& w) { Press(w.StopButton()); }, "stop stay"},
      {"Shift+Stop", [](MainWindow& w) { Press(w.StopButton(), Qt::ShiftModifier); },
       "stop close"},
      {"closing the bar", [](MainWindow& w) { w.Dialog()->close(); }, "stop close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    SlideIn();
    // A QPointer turns null when its object is destroyed, which shows below that the dialog is
    // deleted and not merely hidden.
    QPointer<KitDialog> dialog = window_->Dialog();
    c.act(*window_);
    EXPECT_EQ(Requests(1), Calls{c.request});
    EXPECT_FALSE(window_->Dialog());
    // Delivers the pending deferred deletions at once, so the check does not depend on when an
    // event loop would get to them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    window_->CloseWindow();  // the orchestrator's own close finds nothing left
    // The condition is never true, so this simply runs events for 50 ms and gives a wrongly
    // repeated request time to arrive.
    test::ProcessEventsUntil([] { return false; }, 50ms);
    EXPECT_EQ(listener_->Take(), Calls{});
  }
  EXPECT_FALSE(listener_->AnyOnGuiThread());
}

TEST_F(ToolbarTest, GivingOneHandoverTakesTheOtherBackFirst) {
  Build();
  SlideIn();
  window_->OnAddUsers({UserRd(42, "Alice")});
  Press(window_->RdcButton());
  window_->RdcPopUp()->Button()->click();
  EXPECT_EQ(Requests(1), Calls{"rdc 42"});
  EXPECT_FALSE(window_->RdcPopUp()->IsVisible());
  EXPECT_EQ(Face(window_->RdcButton()), Rgb(Colors::colorGreen));
  // The list is locked while control is given, so the chosen participant cannot change before it
  // is taken back.
  EXPECT_FALSE(window_->RdcPopUp()->UserList()->isEnabled());
  EXPECT_EQ(window_->RdcPopUp()->Button()->TextLabel()->text(), "Take back remote control");

  Press(window_->RdpButton());
  window_->RdpPopUp()->Button()->click();
  // One click makes two requests, and their order matters: -1 takes control back from Alice before
  // the pointer is given to her, so the two handovers are never both active.
  EXPECT_EQ(Requests(2), (Calls{"rdc -1", "rdp 42"}));
  EXPECT_EQ(Face(window_->RdcButton()), Rgb(Colors::colorBg));
  EXPECT_EQ(Face(window_->RdpButton()), Rgb(Colors::colorGreen));
  EXPECT_EQ(window_->RdcPopUp()->Button()->TextLabel()->text(), "Give remote control");

  // A pause takes the pointer back before it pauses.
  clock_->Advance(1000ms);
  // Without the second added to the clock, the guard would ignore this press, because no time has
  // passed since the bar was built.
  Press(window_->PauseButton());
  EXPECT_EQ(Requests(2), (Calls{"rdp -1", "pause on"}));
}

TEST_F(ToolbarTest, ATakeBackFromAnotherThreadIsReportedThereAndTheLookFollows) {
  GiveThePointerToAlice();

  std::thread::id taker;
  std::thread network([&] {
    taker = std::this_thread::get_id();
    window_->DisaledRd();
  });
  network.join();
  EXPECT_EQ(listener_->LastThread(), taker);
  // Taken right after the join, with no events processed and no waiting: the request is made
  // inside DisaledRd() on the calling thread and does not pass through the worker.
  EXPECT_EQ(listener_->Take(), Calls{"rdp -1"});
  // The button's look belongs to the GUI thread, so it changes only once that thread has processed
  // its events.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Face(window_->RdpButton()) == Rgb(Colors::colorBg); }));
  EXPECT_TRUE(window_->RdpPopUp()->UserList()->isEnabled());
  EXPECT_EQ(window_->RdpPopUp()->Button()->TextLabel()->text(), "Give access to laser pointer");
  // Nothing left to take back.
  window_->DisaledRd();
  // With no handover active the call makes no request, so repeating it does no harm.
  EXPECT_EQ(listener_->Take(), Calls{});
}

TEST_F(ToolbarTest, AClickMeantToTakeBackDoesNotGiveAgainWhatAnotherThreadTookBackFirst) {
  GiveThePointerToAlice();
  Press(window_->RdpButton());
  ASSERT_EQ(window_->RdpPopUp()->Button()->TextLabel()->text(), "Take back laser pointer");

  // The server takes the pointer back while the sharer clicks "Take back": the click comes
  // before the GUI thread has shown the take-back.
  std::thread network([&] { window_->DisaledRd(); });
  network.join();
  // No events have run since the join, so the button still reads "Take back" although the handover
  // is already gone. Acting on the state alone would take this click as a new "give".
  window_->RdpPopUp()->Button()->click();
  test::ProcessEventsUntil([] { return false; }, 50ms);
  // The single request is the network thread's; the click adds neither a second take-back nor an
  // "rdp 42".
  EXPECT_EQ(listener_->Take(), Calls{"rdp -1"});
  EXPECT_FALSE(window_->RdpPopUp()->IsActive());
  EXPECT_EQ(window_->RdpPopUp()->Button()->TextLabel()->text(), "Give access to laser pointer");
  EXPECT_TRUE(window_->RdpPopUp()->UserList()->isEnabled());
  // Only green is ruled out, since the pop-up was opened from this button and it may carry the
  // colour for that.
  EXPECT_NE(Face(window_->RdpButton()), Rgb(Colors::colorGreen));
}

TEST_F(ToolbarTest, ParticipantsAreListedByNameAndRemovedEntryByEntry) {
  Build();
  SlideIn();
  RdWindow& popUp = *window_->RdcPopUp();
  const auto names = [&] {
    std::vector<std::string> listed;
    for (int i = 0; i < popUp.UserList()->count(); ++i) {
      listed.push_back(popUp.UserList()->itemText(i).toStdString());
    }
    return listed;
  };
  // An empty list still has one entry, the placeholder, so a count of 1 alone does not mean that
  // someone is there.
  EXPECT_EQ(names(), std::vector<std::string>{"No users available"});
  EXPECT_FALSE(popUp.UserList()->isEnabled());
  EXPECT_FALSE(popUp.Button()->isEnabled());

  // Upper-case letters sort before lower-case ones; every announcement is its own entry.
  for (const auto& [id, name] : std::vector<std::pair<int, std::string>>{
           {1, "bob"}, {2, "Alice"}, {3, "alice"}, {4, "Bob"}, {2, "<b>Alice</b> again"}}) {
    window_->OnAddUsers({UserRd(id, name)});
  }
  // Read without processing events: participants announced on the GUI thread are listed at once.
  // The name with markup is kept as plain text and comes first because "<" sorts before the
  // letters.
  EXPECT_EQ(names(), (std::vector<std::string>{"<b>Alice</b> again", "Alice", "Bob", "alice", "bob"}));
  EXPECT_TRUE(popUp.UserList()->isEnabled());
  // The first announcement of id 2 is the one removed; the second stays.
  window_->OnRemoveUser(2);
  EXPECT_EQ(names(), (std::vector<std::string>{"<b>Alice</b> again", "Bob", "alice", "bob"}));
  // An unknown id is ignored.
  window_->OnRemoveUser(99);
  EXPECT_EQ(names().size(), 4u);

  // Removing the participant who holds the handover takes it back first.
  Press(window_->RdcButton());
  popUp.UserList()->setCurrentIndex(1);  // Bob, id 4
  popUp.Button()->click();
  EXPECT_EQ(Requests(1), Calls{"rdc 4"});
  window_->OnRemoveUser(4);
  // The take-back carries -1, not the id of the participant who left.
  EXPECT_EQ(Requests(1), Calls{"rdc -1"});
  EXPECT_EQ(names(), (std::vector<std::string>{"<b>Alice</b> again", "alice", "bob"}));
  // Id 2 was removed once before, and asking again leaves the remaining entry of that id in the
  // list.
  for (const int id : {1, 2, 3}) window_->OnRemoveUser(id);
  EXPECT_EQ(names(), (std::vector<std::string>{"<b>Alice</b> again"}));  // a second id 2 entry
}

// Thousands of participants announced from the network: the pop-ups take them in slices, one
// per turn of the event loop, so that a press queued behind the burst is handled before the
// burst is all shown. In the end both list every one in name order, a long name cut to 256
// characters, and removals by id empty the lists again.
TEST_F(ToolbarTest, ABurstOfParticipantsLeavesTheEventLoopTurningAndListsThemAllInOrder) {
  Build();
  SlideIn();
  constexpr int kCount = 10000;
  std::vector<UserRd> users;
  for (int i = 0; i < kCount; ++i) {
    // 7919 and 10000 share no factor, so i * 7919 runs through all remainders and each id from 1
    // to 10000 comes up once. The first ids are 1, 7920 and 5839.
    const int id = 1 + (i * 7919) % kCount;  // names do not arrive sorted
    // The one long name begins with "Z" and the others with "P", so it sorts to the very end.
    users.emplace_back(id, id == 1 ? std::string(100000, 'Z')
                                   : "P" + std::to_string(id % 97) + " " + std::to_string(id));
  }
  const auto listed = [&](RdWindow* popUp) { return popUp->UserList()->count(); };
  // Stays empty until the posted press has run, which tells "never ran" apart from "ran with
  // nothing listed".
  std::optional<int> listedAtPress;
  std::thread network([&] {
    for (const UserRd& user : users) window_->OnAddUsers({user});
    // The window system's press, queued behind the burst.
    gui::PostToGui([&] { listedAtPress = listed(window_->RdcPopUp()); });
  });
  // Joined before any events are processed, so the whole burst and the press behind it are already
  // waiting when the GUI thread starts on them.
  network.join();
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    return listed(window_->RdcPopUp()) == kCount && listed(window_->RdpPopUp()) == kCount;
  }));
  ASSERT_TRUE(listedAtPress.has_value());
  // A full list at this point would mean that the burst had been shown in one go, with the press
  // held up until the end.
  EXPECT_LT(*listedAtPress, kCount);

  std::vector<QString> expected;
  for (const UserRd& user : users) expected.push_back(QString::fromStdString(user.Name()));
  // Compares by character code as the pop-ups do, so capitals come before small letters.
  std::stable_sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
  });
  // 255 letters and the ellipsis make the 256 characters.
  EXPECT_EQ(expected.back(), QString(255, 'Z') + QChar(0x2026));
  for (RdWindow* popUp : {window_->RdcPopUp(), window_->RdpPopUp()}) {
    std::vector<QString> names;
    for (int i = 0; i < kCount; ++i) names.push_back(popUp->UserList()->itemText(i));
    EXPECT_TRUE(names == expected);
  }

  // Removals also come from another thread, so the lists are polled below until the GUI thread has
  // caught up.
  std::thread removals([&] {
    for (const UserRd& user : users) window_->OnRemoveUser(user.Id());
  });
  removals.join();
  for (RdWindow* popUp : {window_->RdcPopUp(), window_->RdpPopUp()}) {
    EXPECT_TRUE(test::ProcessEventsUntil([&] {
      // The text is checked along with the count, as one remaining participant would also give a
      // count of 1.
      return listed(popUp) == 1 && popUp->UserList()->itemText(0) == "No users available";
    }));
    EXPECT_FALSE(popUp->Button()->isEnabled());
  }
}

TEST_F(ToolbarTest, TheListOpenCountsAsNotShowing) {
  Build();
  SlideIn();
  Press(window_->RdcButton());
  RdWindow& popUp = *window_->RdcPopUp();
  window_->OnAddUsers({UserRd(42, "Alice")});
  EXPECT_TRUE(popUp.IsVisible());
  popUp.UserList()->showPopup();
  // IsVisible() answers false while the drop-down list is open and true again once it closes,
  // although nobody closed the pop-up itself.
  EXPECT_FALSE(popUp.IsVisible());
  popUp.UserList()->hidePopup();
  EXPECT_TRUE(popUp.IsVisible());
}

TEST_F(ToolbarTest, TheSettingsChooseTheProfileAndTheScreenAndTheBarFollows) {
  screens_->SetScreens(screens_->GetScreens(), 1);  // the second screen is the default
  Build("8.2.0.0");
  SlideIn();
  SettingWindow& settings = *window_->Settings();
  EXPECT_EQ(settings.GetBounds()->size(), QSize(244, 210));
  ASSERT_TRUE(settings.ScreenList());
  EXPECT_EQ(settings.ScreenList()->itemText(0), "Screen 1");
  EXPECT_EQ(settings.ScreenList()->itemText(1), "Screen 2");
  // The default screen is preselected and also counts as applied before Apply is ever pressed.
  EXPECT_EQ(settings.ScreenList()->currentIndex(), 1);
  EXPECT_EQ(settings.AppliedScreenIndex(), 1);
  EXPECT_EQ(settings.ApplyButton()->geometry(), QRect(116, 176, 120, 26));

  Press(window_->SettingsButton());
  settings.ProfileList()->setCurrentIndex(1);
  // The description follows the choice at once, before Apply.
  EXPECT_EQ(settings.ProfileDetail()->text(),
            "<html><body><p>Better image quality, reduced performance</p></body></html>");
  settings.ApplyButton()->click();
  // The listener makes screen index 1 pending when it gets this request, and the bar's move
  // depends on that. The middle of the second screen is 1920 + 640 = 2560, and half of 370 less
  // gives x = 2375.
  EXPECT_EQ(Requests(1), Calls{"settings Quality 1"});
  // Once capture has the request, the bar moves to the top centre of screen 2 (w = 370).
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Bar() == QPoint(1920 + 640 - 185, -2); }));
  EXPECT_EQ(window_->SharingLabel()->text(),
            "<html><body><p>Your screen 2 is currently shared</p></body></html>");
  EXPECT_FALSE(settings.IsVisible());

  // Re-opened, the pop-up shows what was applied, not what was only chosen.
  Press(window_->SettingsButton());
  settings.ProfileList()->setCurrentIndex(0);
  // The first press closes the pop-up with the choice not applied, and the second opens it again.
  Press(window_->SettingsButton());
  Press(window_->SettingsButton());
  EXPECT_EQ(settings.ProfileList()->currentIndex(), 1);
}

TEST_F(ToolbarTest, BelowTheChooserVersionApplyKeepsTheScreen) {
  Build("8.1.9.9");
  SlideIn();
  SettingWindow& settings = *window_->Settings();
  EXPECT_FALSE(settings.ScreenList());
  // Without the chooser the pop-up is 60 lower in height, 150 instead of 210, and the Apply button
  // moves up by the same 60, from 176 to 116.
  EXPECT_EQ(settings.GetBounds()->size(), QSize(244, 150));
  EXPECT_EQ(settings.ApplyButton()->geometry(), QRect(116, 116, 120, 26));
  Press(window_->SettingsButton());
  settings.ApplyButton()->click();
  // -1 stands for "no screen chosen"; the listener then leaves the pending screen alone.
  EXPECT_EQ(Requests(1), Calls{"settings Performance -1"});

  screens_->SetScreens({test::FakeScreens::Screen("a", 0, 0, 1920, 1080)});
  window_->CloseWindow();
  Build("8.2.0.0");
  SlideIn();
  EXPECT_FALSE(window_->Settings()->ScreenList()->isEnabled());  // one screen only
}

TEST_F(ToolbarTest, ABarThatCannotBeBuiltAsksToStopOnTheCallingThread) {
  test::CapturedLog log;
  // Null options make the build fail, yet Create() still returns an object, one without a dialog,
  // and the calls below rely on that.
  window_ = MainWindow::Create(listener_, nullptr, {screens_, geometry_, clock_});
  // Read straight away, without Requests(): the stop request is made before Create() returns.
  EXPECT_EQ(listener_->Take(), Calls{"stop close"});
  EXPECT_EQ(listener_->LastThread(), std::this_thread::get_id());
  const auto lines = log.LinesWith("No launch settings for the toolbar");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("MainWindow ERROR ", 0), 0u) << lines[0];
  EXPECT_FALSE(window_->Dialog());
  // From here on each call must do nothing on a window without a dialog, neither crash nor send a
  // request, since callers may go on using the object they were given.
  window_->StartSlideIn();
  window_->OnAddUsers({UserRd(1, "a")});
  window_->HideOnClick(NativeMousePressEvent(0, 0, eMouseButton::Left));
  window_->DisaledRd();
  EXPECT_EQ(listener_->Take(), Calls{});
}

TEST_F(ToolbarTest, ClosingTwiceOnlyLogs) {
  test::CapturedLog log;
  Build();
  SlideIn();
  window_->CloseWindow();
  window_->CloseWindow();
  // The exact list shows that the second close writes its own line and nothing else, such as a
  // warning.
  EXPECT_EQ(log.LinesWith("MainWindow "),
            (std::vector<std::string>{"MainWindow DEBUG CloseWindow", "MainWindow DEBUG CloseWindow"}));
  EXPECT_FALSE(window_->Dialog());
}

}  // namespace
}  // namespace qln
