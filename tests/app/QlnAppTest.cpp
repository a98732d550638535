#include "session/QlnApp.h"

#include <gtest/gtest.h>

#include <thread>

#include "FakeSession.h"
#include "model/CaptureEvent.h"

namespace qln::test {
namespace {
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

const Calls kSharingParts = {"create window",      "window.StartSlideIn", "create capture",
                             "create rdc",         "rdc.Start",           "create rdp",
                             "rdp.Start"};

TEST(QlnApp, StartConnectsAndAcceptanceBuildsThePartsBeforePublishing) {
  Session s("Windows 10");
  s.Start();
  EXPECT_EQ(s.log->Take(), (Calls{"platform.LocateNativeAccess", "platform.InitProxy",
                                  "create connection", "conn.Start"}));
  s.app->OnRequestAuthorization();
  Calls expected = kSharingParts;
  expected.insert(expected.end(), {"conn.StartPublish", "conn.SendStartEvent 1920x1080"});
  EXPECT_EQ(s.log->Take(), expected);
  // The toolbar, capture and laser pointer are built for the launch the session started with.
  EXPECT_EQ(s.parts->windowOptions, s.options);
  EXPECT_EQ(s.parts->captureOptions, s.options);
  EXPECT_EQ(s.parts->rdpOptions, s.options);
  // Capture starts only when the server reports the stream published.
  s.app->OnPublishStart();
  EXPECT_EQ(s.log->Take(), (Calls{"capture.StartCapture", "window.SetLabelSharing"}));
}

// How a stop ends: the session stays connected, the process ends at once, or the connection is
// closed and the process ends after the exit delay.
enum class StopEnd { Stays, ExitNow, CloseThenExit };

struct StopRow {
  bool stayAsked;
  const char* version;  // the server's
  bool connected;
  bool captureBuilt;
  Calls stopCalls;      // what the stop drives at once
  bool waitsForAnswer;  // the server's stop answer is awaited (3 s) before the close
  StopEnd end;
};

const Calls kStopWait = {"capture.StopCapture", "conn.SendStopEvent wait", "rdc.Stop", "rdp.Stop",
                         "window.CloseWindow"};
const Calls kStopNoWait = {"capture.StopCapture", "conn.SendStopEvent noWait", "rdc.Stop",
                           "rdp.Stop", "window.CloseWindow"};

// Stay-open asked or not x server version x connected x capture built.
const StopRow kStopRows[] = {
    {false, "6.9.9.9", false, false, {}, false, StopEnd::ExitNow},
    {false, "6.9.9.9", false, true, kStopWait, false, StopEnd::ExitNow},
    {false, "6.9.9.9", true, false, {}, false, StopEnd::CloseThenExit},
    {false, "6.9.9.9", true, true, kStopWait, true, StopEnd::CloseThenExit},
    {false, "7.0.0.0", false, false, {}, false, StopEnd::ExitNow},
    {false, "7.0.0.0", false, true, kStopWait, false, StopEnd::ExitNow},
    {false, "7.0.0.0", true, false, {}, false, StopEnd::CloseThenExit},
    {false, "7.0.0.0", true, true, kStopWait, true, StopEnd::CloseThenExit},
    {true, "6.9.9.9", false, false, {}, false, StopEnd::ExitNow},
    {true, "6.9.9.9", false, true, kStopNoWait, false, StopEnd::ExitNow},
    {true, "6.9.9.9", true, false, {}, false, StopEnd::CloseThenExit},
    {true, "6.9.9.9", true, true, kStopNoWait, false, StopEnd::CloseThenExit},
    {true, "7.0.0.0", false, false, {}, false, StopEnd::Stays},
    {true, "7.0.0.0", false, true, kStopNoWait, false, StopEnd::Stays},
    {true, "7.0.0.0", true, false, {}, false, StopEnd::Stays},
    {true, "7.0.0.0", true, true, kStopNoWait, false, StopEnd::Stays},
};

// The calls of the stop, of the close, and when the process ends.
TEST(QlnApp, StopMatrix) {
  for (const StopRow& row : kStopRows) {
    SCOPED_TRACE(std::string("stay=") + (row.stayAsked ? "yes" : "no") + " version=" +
                 row.version + " connected=" + (row.connected ? "yes" : "no") +
                 " capture=" + (row.captureBuilt ? "yes" : "no"));
    Session s;
    s.Start();
    s.parts->connection->version = row.version;
    if (row.captureBuilt) s.app->OnRequestAuthorization();
    s.parts->connection->connected = row.connected;
    s.log->Take();

    s.app->OnStopSharing(row.stayAsked);
    EXPECT_TRUE(s.app->StopPending());
    Calls expected = row.stopCalls;
    if (row.waitsForAnswer) {
      EXPECT_EQ(s.log->Take(), expected);
      s.timers->Advance(2999ms);
      EXPECT_EQ(s.log->Take(), Calls{});
      s.timers->Advance(1ms);  // the answer did not come
      expected.clear();
    }
    if (row.end == StopEnd::CloseThenExit) expected.push_back("conn.Close");
    if (row.end == StopEnd::ExitNow) expected.push_back("exit 0");
    EXPECT_EQ(s.log->Take(), expected);
    if (row.end == StopEnd::CloseThenExit) {
      s.timers->Advance(2999ms);
      EXPECT_EQ(s.parts->exits, 0);
      s.timers->Advance(1ms);
      EXPECT_EQ(s.log->Take(), Calls{"exit 0"});
    }
    s.timers->Advance(10min);
    EXPECT_EQ(s.log->Take(), Calls{});
    EXPECT_EQ(s.parts->exits, row.end == StopEnd::Stays ? 0 : 1);
  }
}

TEST(QlnApp, StopEventAnswerClosesBeforeTheWaitEnds) {
  Session s;
  s.StartSharing();
  s.app->OnStopSharing(false);
  s.timers->Advance(1000ms);
  s.log->Take();
  s.app->OnStopEventCallBack();
  EXPECT_EQ(s.log->Take(), Calls{"conn.Close"});
  s.timers->Advance(2999ms);
  EXPECT_EQ(s.parts->exits, 0);
  s.timers->Advance(1ms);
  EXPECT_EQ(s.parts->exits, 1);
}

// The answer to the stop racing its time-out, or a second stop during the close, must not show
// a second box nor arm a second end of the process.
TEST(QlnApp, CloseRunsOnceForAStop) {
  Session s;
  s.StartSharing();
  s.app->OnDisconnect(-2);  // connected, capture built: waits for the answer
  s.app->OnStopEventCallBack();
  s.app->OnStopEventCallBack();
  s.app->OnDisconnect(-2);
  s.app->OnCloseApp();
  s.timers->Advance(10min);
  EXPECT_EQ(s.log->Count("box.SharingInProgress"), 1u);
  EXPECT_EQ(s.log->Count("conn.Close"), 1u);
  EXPECT_EQ(s.parts->exits, 1);
}

TEST(QlnApp, ExitCodeSelectsTheWarningBeforeTheEnd) {
  const std::pair<int, const char*> cases[] = {
      {-5, "box.NoFmsConn"},         {-1, "box.PublisherNotConnected"},
      {-2, "box.SharingInProgress"}, {-99, "box.SharingInProgress"},
      {-7, nullptr},                 {-3, nullptr},
      {0, nullptr},                  {5, nullptr},
  };
  for (const auto& [code, box] : cases) {
    SCOPED_TRACE(code);
    Session s;
    s.Start();
    s.parts->connection->connected = false;
    s.log->Take();
    s.app->OnDisconnect(code);
    Calls expected;
    if (box) expected.push_back(box);
    expected.push_back("exit 0");
    EXPECT_EQ(s.log->Take(), expected);
  }
}

TEST(QlnApp, WindowsBringsTheConferencingWindowBackAfterASharing) {
  Session s("Windows 10");
  s.StartSharing();
  s.parts->connection->connected = false;
  s.log->Take();
  s.app->OnStopSharing(false);
  const Calls calls = s.log->Take();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "platform.SetForegroundWindow [CORVEL]");
  EXPECT_EQ(calls.back(), "exit 0");
}

TEST(QlnApp, AcceptanceTimeOutAtItsBoundary) {
  Session s;
  s.Start();
  s.parts->connection->connected = false;
  s.timers->Advance(59999ms);
  EXPECT_FALSE(s.app->StopPending());
  EXPECT_EQ(s.parts->exits, 0);
  s.timers->Advance(1ms);
  EXPECT_TRUE(s.app->StopPending());
  EXPECT_EQ(s.parts->exits, 1);

  Session accepted;
  accepted.Start();
  accepted.timers->Advance(59999ms);
  accepted.app->OnRequestAuthorization();
  accepted.app->OnPublishStart();
  accepted.timers->Advance(10min);
  EXPECT_FALSE(accepted.app->StopPending());
  EXPECT_EQ(accepted.timers->Pending(), 0u);
}

// A server that never answers "createStream" or the publish: the wait for the publish start is
// bounded, and its end stops the sharing as the acceptance time-out does (no staying open).
TEST(QlnApp, PublishThatNeverStartsEndsTheSharingAtItsBound) {
  Session s;
  s.StartSharing();
  s.log->Take();
  s.timers->Advance(QlnApp::kWaitPublishStart - 1ms);
  EXPECT_FALSE(s.app->StopPending());
  s.timers->Advance(1ms);
  EXPECT_TRUE(s.app->StopPending());
  EXPECT_EQ(s.log->Take(), (Calls{"capture.StopCapture", "conn.SendStopEvent wait", "rdc.Stop",
                                  "rdp.Stop", "window.CloseWindow"}));
  s.timers->Advance(10min);
  EXPECT_EQ(s.log->Count("conn.Close"), 1u);
  EXPECT_EQ(s.parts->exits, 1);

  // Started in time (here once a restart has published again), the sharing goes on.
  Session started;
  started.StartSharing();
  started.app->OnPublishStart();
  started.app->OnPublishStop();  // the server's "StopPublish": stays open
  started.app->OnStartApp();
  started.app->OnRequestAuthorization();
  started.timers->Advance(QlnApp::kWaitPublishStart - 1ms);
  started.app->OnPublishStart();
  started.timers->Advance(10min);
  EXPECT_FALSE(started.app->StopPending());
  EXPECT_EQ(started.timers->Pending(), 0u);
}

TEST(QlnApp, ConnectionTestAnnouncesItselfAndClosesAfterTheAnswer) {
  Session s;
  s.Start(true);
  s.log->Take();
  s.app->OnConnect();
  EXPECT_EQ(s.log->Take(), Calls{"conn.CallQlnAppConnected"});
  s.timers->Advance(5000ms);
  s.app->OnQlnAppConnected();
  s.timers->Advance(999ms);
  EXPECT_EQ(s.log->Take(), Calls{});
  s.timers->Advance(1ms);
  EXPECT_EQ(s.log->Take(), Calls{"conn.Close"});
  s.timers->Advance(999ms);
  EXPECT_EQ(s.parts->exits, 0);
  s.timers->Advance(1ms);
  EXPECT_EQ(s.log->Take(), Calls{"exit 0"});
}

TEST(QlnApp, ConnectionTestWithoutAnswerClosesTenSecondsAfterAcceptance) {
  Session s;
  s.Start(true);
  s.timers->Advance(30000ms);
  s.app->OnConnect();
  s.log->Take();
  s.timers->Advance(9999ms);
  EXPECT_EQ(s.log->Take(), Calls{});
  s.timers->Advance(1ms);
  // A connection test never stays open, whatever the stop asks.
  EXPECT_EQ(s.log->Take(), Calls{"conn.Close"});
  s.timers->Advance(1000ms);
  EXPECT_EQ(s.log->Take(), Calls{"exit 0"});
}

TEST(QlnApp, RestartAfterStayingOpen) {
  Session s;
  s.StartSharing();
  s.app->OnPublishStop();  // the server's "StopPublish": stay open
  EXPECT_EQ(s.log->Count("conn.Close"), 0u);
  EXPECT_EQ(s.timers->Pending(), 0u);
  s.log->Take();

  s.app->OnStartApp();
  EXPECT_FALSE(s.app->StopPending());
  EXPECT_EQ(s.log->Take(), Calls{"conn.RequestAuthorization"});
  s.app->OnRequestAuthorization();
  Calls expected = kSharingParts;
  expected.insert(expected.end(), {"conn.StartPublish", "conn.SendStartEvent 1920x1080"});
  EXPECT_EQ(s.log->Take(), expected);

  // The server's "CloseApp" ends the restarted sharing for good.
  s.app->OnCloseApp();
  s.timers->Advance(3000ms);
  EXPECT_EQ(s.log->Count("conn.Close"), 1u);
  s.timers->Advance(3000ms);
  EXPECT_EQ(s.parts->exits, 1);
}

// The server may accept while the connection is still starting: the acceptance time-out must
// already be armed then, or it would be armed after the acceptance and end the sharing.
TEST(QlnApp, AcceptanceBeforeTheStartReturnsIsNeverFollowedByTheTimeOut) {
  Session s;
  s.parts->onConnectionStart = [&s] {
    s.app->OnRequestAuthorization();
    s.app->OnPublishStart();
  };
  s.Start();
  s.log->Take();
  s.timers->Advance(QlnApp::kWaitConnectSuccess + 1s);
  EXPECT_EQ(s.log->Take(), Calls{});
  EXPECT_FALSE(s.app->StopPending());
}

// "OnStartSharing" while a stop that stays open still drops the parts: kept, and run once they
// are gone, instead of being dropped with the program left connected and idle.
TEST(QlnApp, RestartDuringAStopRunsOnceThePartsAreGone) {
  Session s;
  s.StartSharing();
  s.parts->capture->onStop = [&s] { s.app->OnStartApp(); };
  s.log->Take();
  s.app->OnPublishStop();  // the server's "StopPublish": stay open
  EXPECT_EQ(s.log->Take(), (Calls{"capture.StopCapture", "conn.SendStopEvent noWait", "rdc.Stop",
                                  "rdp.Stop", "window.CloseWindow",
                                  "conn.RequestAuthorization"}));
  EXPECT_FALSE(s.app->StopPending());
  s.app->OnRequestAuthorization();
  Calls expected = kSharingParts;
  expected.insert(expected.end(), {"conn.StartPublish", "conn.SendStartEvent 1920x1080"});
  EXPECT_EQ(s.log->Take(), expected);
}

// A stop that closes the program takes a restart that came during it with it.
TEST(QlnApp, RestartDuringAClosingStopIsDropped) {
  Session s;
  s.StartSharing();
  s.parts->capture->onStop = [&s] { s.app->OnStartApp(); };
  s.app->OnCloseApp();
  s.timers->Advance(10s);
  EXPECT_EQ(s.log->Count("conn.RequestAuthorization"), 0u);
  EXPECT_EQ(s.parts->exits, 1);
}

TEST(QlnApp, RestartWhileASharingRunsIsIgnored) {
  Session s;
  s.StartSharing();
  s.log->Take();
  s.app->OnStartApp();
  s.app->OnRequestAuthorization();
  EXPECT_EQ(s.log->Take(), Calls{});
}

// While a stop runs, these notifications must return at once. They are sent from inside the
// stop (capture's StopCapture), when the toolbar and the managers still exist.
TEST(QlnApp, ThirteenOperationsReturnAtOnceWhileStopping) {
  const std::vector<std::pair<const char*, std::function<void(QlnApp&, CallLog&)>>> operations = {
      {"LengthPendingVideoMsg", [](QlnApp& a, CallLog& log) {
         log.Add("pending " + std::to_string(a.LengthPendingVideoMsg()));
       }},
      {"OnAddUsers", [](QlnApp& a, CallLog&) { a.OnAddUsers({UserRd(3, "Ann")}); }},
      {"OnCancelRd", [](QlnApp& a, CallLog&) { a.OnCancelRd(); }},
      {"OnCaptureEvent", [](QlnApp& a, CallLog&) { a.OnCaptureEvent(CaptureEvent{}); }},
      {"OnMouseMoved", [](QlnApp& a, CallLog&) { a.OnMouseMoved(NativeMouseMoveEvent(1, 1)); }},
      {"OnMousePressed",
       [](QlnApp& a, CallLog&) { a.OnMousePressed(NativeMousePressEvent(1, 1, eMouseButton::Left)); }},
      {"OnMouseWheelMoved",
       [](QlnApp& a, CallLog&) { a.OnMouseWheelMoved(NativeMouseWheelEvents(1, 1, eMouseWheelDirection::Up)); }},
      {"OnPublishStop", [](QlnApp& a, CallLog&) { a.OnPublishStop(); }},
      {"OnRdcEvent", [](QlnApp& a, CallLog&) { a.OnRdcEvent(nullptr); }},
      {"OnRdcRequest", [](QlnApp& a, CallLog&) { a.OnRdcRequest(4); }},
      {"OnRdpEvent", [](QlnApp& a, CallLog&) { a.OnRdpEvent(nullptr); }},
      {"OnRdpRequest", [](QlnApp& a, CallLog&) { a.OnRdpRequest(4); }},
      {"OnRemoveUser", [](QlnApp& a, CallLog&) { a.OnRemoveUser(3); }},
  };
  for (const auto& [name, call] : operations) {
    SCOPED_TRACE(name);
    Session s;
    s.StartSharing();
    // The same notification outside a stop does reach a part.
    s.log->Take();
    call(*s.app, *s.log);
    const Calls outside = s.log->Take();
    EXPECT_NE(outside, Calls{});
    if (std::string(name) == "LengthPendingVideoMsg") {
      EXPECT_EQ(outside, Calls{"pending 5"});
    }
    // A fresh sharing: the call above may have stopped that one.
    Session t;
    t.StartSharing();
    t.log->Take();
    QlnApp& app = *t.app;
    t.parts->capture->onStop = [&] {
      t.log->Add("-- inside the stop --");
      call(app, *t.log);
      t.log->Add("-- back --");
    };
    t.app->OnStopSharing(true);
    t.parts->capture->onStop = nullptr;
    const Calls calls = t.log->Take();
    auto inside = std::find(calls.begin(), calls.end(), "-- inside the stop --");
    ASSERT_NE(inside, calls.end());
    if (std::string(name) == "LengthPendingVideoMsg") {
      EXPECT_EQ(*++inside, "pending 0");
    }
    EXPECT_EQ(*(inside + 1), "-- back --");
  }
}

TEST(QlnApp, SettingsChangeSendsTheNewScreenSizeOnlyForAnotherScreen) {
  const struct {
    int index;
    Calls expected;
  } cases[] = {
      {-1, {"capture.OnChangeSettings Quality -1"}},
      {0, {"capture.OnChangeSettings Quality 0"}},
      {1, {"capture.OnChangeSettings Quality 1", "conn.ChangeScreenSize 1280x1024"}},
      // A screen gone since the chooser listed it: the profile applies, the screen stays.
      {2, {"capture.OnChangeSettings Quality -1"}},
  };
  for (const auto& c : cases) {
    Session s;
    s.StartSharing();
    s.log->Take();
    s.app->OnChangeSettings(eSharingQuality::Quality, c.index);
    EXPECT_EQ(s.log->Take(), c.expected) << c.index;
  }
}

// The toolbar cannot be built and stops the sharing from inside its construction: nothing more
// is built, published or announced, and the program closes.
TEST(QlnApp, AToolbarThatCannotBeBuiltStopsTheSharingBeforeAnythingElse) {
  Session s;
  s.parts->makeWindow = [](std::shared_ptr<IMainWindowListener> listener) {
    listener->OnStopSharing(false);
    return std::shared_ptr<IMainWindow>();
  };
  s.Start();
  s.log->Take();
  s.app->OnRequestAuthorization();
  EXPECT_EQ(s.log->Take(), (Calls{"create window", "conn.Close"}));
  EXPECT_TRUE(s.app->StopPending());
  s.timers->Advance(QlnApp::kExitDelay);
  EXPECT_EQ(s.log->Take(), Calls{"exit 0"});
}

TEST(QlnApp, PressesOutsideTheCapturedScreenAreNotSent) {
  const struct {
    double x, y;
    bool sent;
  } cases[] = {{10, 10, true}, {1920, 1080, true}, {1921, 10, false}, {-1, 5, false}};
  for (const auto& c : cases) {
    Session s;
    s.StartSharing();
    s.log->Take();
    s.app->OnMousePressed(NativeMousePressEvent(c.x, c.y, eMouseButton::Left));
    Calls expected = {"window.HideOnClick"};
    if (c.sent) expected.push_back("conn.MousePressed");
    EXPECT_EQ(s.log->Take(), expected) << c.x << "," << c.y;
  }
}

TEST(QlnApp, PauseTakesBackRemoteControlAndPointerFirst) {
  Session s("Mac OS X");
  s.StartSharing();
  s.app->OnRdcRequest(5);
  s.app->OnRdpRequest(6);
  EXPECT_EQ(s.log->Take().back(), "rdp.UnPause");
  s.app->OnPauseSharing(true);
  EXPECT_EQ(s.log->Take(), (Calls{"conn.OnRdcRequest -1", "rdc.Pause", "conn.OnRdpRequest -1",
                                  "rdp.Pause", "capture.Pause"}));
  s.parts->window->annoPause = true;
  s.app->OnLastVideoSend(1234);
  EXPECT_EQ(s.log->Take(), Calls{"conn.PauseStream 1234 anno"});
  s.app->OnPauseSharing(false);
  EXPECT_EQ(s.log->Take(), (Calls{"capture.UnPause", "conn.UnPauseStream"}));
}

TEST(QlnApp, HandingOverControlRegistersTheHookForcedOnMacOnly) {
  for (const char* os : {"Mac OS X", "Linux"}) {
    Session s(os);
    s.StartSharing();
    s.log->Take();
    s.app->OnRdcRequest(5);
    const std::string force = std::string(os) == "Linux" ? "noforce" : "force";
    EXPECT_EQ(s.log->Take(), (Calls{"conn.OnRdcRequest 5",
                                    "capture.registerNativeListener " + force, "rdc.UnPause"}));
  }
}

TEST(QlnApp, PointerWindowFollowsTheGrabOnlyWhileGranted) {
  Session s;
  s.StartSharing();
  s.log->Take();
  s.app->HidePointerCursor();
  s.app->ShowPointerCursor();
  EXPECT_EQ(s.log->Take(), Calls{});
  s.app->OnRdpRequest(2);
  s.log->Take();
  s.app->HidePointerCursor();
  s.app->ShowPointerCursor();
  EXPECT_EQ(s.log->Take(), (Calls{"rdp.HidePointer", "rdp.ShowPointer"}));
}

TEST(QlnApp, EscapeTakesBackThroughTheToolbar) {
  Session s;
  s.StartSharing();
  s.log->Take();
  s.app->OnEscapePress(NativeEscapePressEvent{});
  EXPECT_EQ(s.log->Take(), Calls{"window.DisaledRd"});
}

TEST(QlnApp, AFailedConnectionLeavesTheStart) {
  Session s;
  s.parts->failConnection = true;
  EXPECT_THROW(s.Start(), std::runtime_error);
  EXPECT_EQ(s.timers->Pending(), 0u);
}

// Notifications from network, capture and dispatch threads racing a stop: the parts a stop
// drops must stay alive for a caller that already holds them (run under the sanitizers).
TEST(QlnApp, NotificationsRacingAStopUseNoDroppedPart) {
  for (int round = 0; round < 20; ++round) {
    Session s;
    s.StartSharing();
    s.app->OnRdpRequest(1);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    auto app = s.app;
    threads.emplace_back([&] {
      while (!go) {}
      for (int i = 0; i < 200; ++i) {
        app->OnAddUsers({UserRd(i, "u")});
        app->OnRdcEvent(nullptr);
        app->OnChangeScreenSize();
      }
    });
    threads.emplace_back([&] {
      while (!go) {}
      for (int i = 0; i < 200; ++i) {
        app->HidePointerCursor();
        app->ShowPointerCursor();
        app->OnCaptureEvent(CaptureEvent{});
        app->LengthPendingVideoMsg();
      }
    });
    threads.emplace_back([&] {
      while (!go) {}
      for (int i = 0; i < 200; ++i) app->OnMousePressed(NativeMousePressEvent(1, 1, eMouseButton::Left));
    });
    go = true;
    // Drop the fakes' own references: after the stop only callers keep the parts alive.
    s.parts->window.reset();
    s.parts->capture.reset();
    s.parts->rdc.reset();
    s.parts->rdp.reset();
    app->OnStopSharing(false);
    for (auto& t : threads) t.join();
    s.timers->Advance(10s);
    EXPECT_EQ(s.parts->exits, 1);
  }
}

}  // namespace
}  // namespace qln::test
