// The wide toolbar of a real run, and what the sharer and the remote participant do through
// it: the bar's window as the X server has it, presses on it made with xdotool, remote control
// and the laser pointer handed over and taken back, and the ways a sharing ends besides the
// stop button.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mediaserver/MediaServer.h"
#include "model/RdEvent.h"
#include "support/fakes/Pictures.h"
#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"
#include "support/peers/ClipboardManagerStandIn.h"
#include "support/peers/FfmpegDecode.h"
#include "support/peers/InputProbe.h"
#include "support/peers/XvfbServer.h"
#include "support/program/ProgramFixture.h"

namespace qln {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;
using test::XvfbServer;
using namespace std::chrono_literals;

// The wide toolbar of a launch of platform version 8.5.1.0, sharing a 1024 x 768 display (or
// the right one of two monitors): its window as the X server has it, and the sharer's presses on
// it made with xdotool.
class ToolbarE2eTest : public test::ProgramFixture {
 protected:
  static constexpr int kBarY = 28;  // Linux
  // The bar takes presses from a second after it showed; the test counts from seeing it.
  static constexpr std::chrono::milliseconds kBarPressGrace{1100};

  // rightOfTwoMonitors: a 1920 x 1080 display split into two monitors side by side, of which the
  // program shares the right one (960 x 1080 at x 960).
  void StartSharingWithToolbar(bool rightOfTwoMonitors = false) {
    const int width = rightOfTwoMonitors ? 1920 : 1024;
    const int height = rightOfTwoMonitors ? 1080 : 768;
    StartDisplay(width, height);
    if (rightOfTwoMonitors) {
      ASSERT_TRUE(xvfb_->SetTwoMonitors(/*rightFirst=*/true));
    }
    xvfb_->SetBackground(test::KnownPicture(width, height, 6));
    StartServer();
    StartProgram({"127.0.0.1", "en", std::to_string(server_->port()), "rtmp", "room", "e2e", "7",
                  "0", "8.5.1.0"});
    const int sharedWidth = rightOfTwoMonitors ? width / 2 : width;
    ASSERT_NO_FATAL_FAILURE(ExpectSharingStarted(sharedWidth, height));
    barX_ = toolbar_->x;
    // On one screen, at its top centre (where the window system places it on two monitors is
    // not what these tests are about).
    if (!rightOfTwoMonitors) {
      ASSERT_EQ(barX_, (width - 444) / 2) << Diagnostics();
    }
  }

  // A left click at (x, y) inside the bar, optionally with a key held.
  void ClickBar(int x, int y, const std::string& holdKey = {}) {
    ASSERT_TRUE(xvfb_->Click(barX_ + x, kBarY + y, holdKey));
  }
  // The pop-up with this title, once it shows.
  test::XvfbServer::Window WaitForPopUp(const std::string& title) {
    const auto popUp = xvfb_->WaitForWindow("^" + title + "$");
    EXPECT_TRUE(popUp) << Diagnostics();
    return popUp.value_or(test::XvfbServer::Window{});
  }

  // Where the bar is now, as the X server has it.
  std::pair<int, int> BarPosition() {
    const auto bar = xvfb_->FindWindow("^Quillon$");
    return bar ? std::pair{bar->x, bar->y} : std::pair{-1, -1};
  }
  // A press at (x, y) inside the bar, the pointer moved by (dx, dy) in steps with the button
  // held, and the release there. A pause after each step keeps the X server's moves apart, as a
  // hand's are (Qt joins moves that queue up into one).
  void DragInBar(int x, int y, int dx, int dy) {
    constexpr int kSteps = 10;
    std::vector<std::string> args = {"mousemove", std::to_string(barX_ + x),
                                      std::to_string(kBarY + y), "mousedown", "1"};
    for (int step = 1; step <= kSteps; ++step) {
      args.insert(args.end(), {"mousemove", std::to_string(barX_ + x + dx * step / kSteps),
                               std::to_string(kBarY + y + dy * step / kSteps), "sleep", "0.05"});
    }
    args.insert(args.end(), {"mouseup", "1"});
    ASSERT_NO_FATAL_FAILURE(Xdotool(args));
  }
  // The settings button pressed, and how long its pop-up took to show.
  std::chrono::milliseconds TimeToOpenSettings() {
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_TRUE(xvfb_->Click(barX_ + kSettingsX + 17, kBarY + 17));
    EXPECT_TRUE(WaitUntil([&] { return xvfb_->FindWindow("^Settings$").has_value(); }, kWait))
        << Diagnostics();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 pressed);
  }
  // Closes the settings pop-up with a press on its button: once it has gone, the program has
  // handled every input before that press.
  void CloseSettings() {
    EXPECT_TRUE(xvfb_->Click(barX_ + kSettingsX + 17, kBarY + 17));
    EXPECT_TRUE(WaitUntil([&] { return !xvfb_->FindWindow("^Settings$"); }, kWait))
        << Diagnostics();
  }
  // The answers the program has sent to the server's calls so far.
  size_t Answers() const { return server_->Calls("_result").size(); }

  static constexpr int kSettingsX = 405;

  // What the bar hands over: its button, the button's pop-up, and the call that tells the server.
  struct Handover {
    int buttonX;
    const char* popUp;
    const char* call;
  };
  // The participant moves the pointer there (on the desktop: the shared screen starts at 0),
  // and the display shows it there.
  void RemoteMoveTo(int x, int y);
  void WaitForPointerAt(int x, int y);

  static constexpr Handover kRemoteControl{334, "Remote control", "OnRdcRequest"};
  static constexpr Handover kPointer{369, "Laser pointer", "OnRdpRequest"};

  int barX_ = 0;  // the bar's left edge

  // The participant the pop-ups offer, Alice (id 42), once the program has taken the call in
  // (a pop-up opened from then on lists her).
  void AddAlice() {
    server_->CallClient("AddRdUsers",
                        {rtmp::AmfValue::String("42"), rtmp::AmfValue::String("Alice")});
    ASSERT_TRUE(WaitUntil(
        [&] {
          return ProgramLog().find("Sending empty call reply: AddRdUsers") != std::string::npos;
        },
        kWait))
        << Diagnostics();
  }
  // Presses the pop-up's one button (give, or take back) and returns the server's `nth` call of
  // this hand-over, once it arrives.
  std::optional<mediaserver::ReceivedCall> PressHandover(const Handover& handover, size_t nth) {
    ClickBar(handover.buttonX + 17, 17);
    const auto popUp = WaitForPopUp(handover.popUp);
    EXPECT_TRUE(xvfb_->Click(popUp.x + 80 + 78, popUp.y + 116 + 13));
    const auto call = server_->WaitForCall(handover.call, kWait, nth);
    EXPECT_TRUE(call) << Diagnostics();
    return call;
  }
};

TEST_F(ToolbarE2eTest, TheBarIsAnUndecoratedWindowOnTopAtTheTopCentreAndIsShared) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  EXPECT_EQ(toolbar_->width, 444);
  EXPECT_EQ(toolbar_->height, 38);
  const auto props = xvfb_->RunClient({test::FindProgram("xprop"), "-id", toolbar_->id, "WM_NAME",
                                       "_NET_WM_STATE", "_MOTIF_WM_HINTS"});
  ASSERT_EQ(props.status, 0) << props.err;
  EXPECT_NE(props.out.find("WM_NAME(STRING) = \"Quillon\""), std::string::npos) << props.out;
  EXPECT_NE(props.out.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props.out;
  // Motif hints: flags, functions, decorations, ...; the decorations flag is set and none are.
  const size_t hints = props.out.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = ");
  ASSERT_NE(hints, std::string::npos) << props.out;
  unsigned flags = 0, functions = 0, decorations = 1;
  ASSERT_EQ(std::sscanf(props.out.c_str() + hints + 35, "0x%x, 0x%x, 0x%x", &flags, &functions,
                        &decorations),
            3)
      << props.out;
  EXPECT_TRUE(flags & 0x2) << props.out;
  EXPECT_EQ(decorations, 0u) << props.out;

  // Once nothing moves any more, the last frame is the display as the X server shows it, bar
  // and all. The recording is read while it grows (it holds whole frames) until its last frame
  // has caught up with the display: a loaded machine may take its time to share the last change.
  const auto frames = server_->WaitForVideo(3, kWait);
  ASSERT_TRUE(frames) << Diagnostics();
  std::vector<uint32_t> screen;
  WaitUntil(
      [&] {
        screen = xvfb_->GetPixels(0, 0, 1024, 768);
        const auto growing = FileOfSize(1024, 768);
        if (!growing) return false;
        const auto sofar = test::FfmpegDecodeBgr24(growing->path.string(), 1024, 768);
        return sofar.ok && !sofar.frames.empty() &&
               sofar.frames.back() == test::ExpectedBgr(screen, true);
      },
      kWait);
  ExpectClosedByServer();
  const auto file = FileOfSize(1024, 768);
  ASSERT_TRUE(file);
  const auto decoded = Decode(*file);
  ASSERT_FALSE(decoded.empty());
  EXPECT_TRUE(decoded.back() == test::ExpectedBgr(screen, true));
}

TEST_F(ToolbarE2eTest, StopStaysConnected) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(ClickBar(184 + 38, 4 + 13));
  ASSERT_TRUE(server_->WaitForCall("StopEvent", kWait)) << Diagnostics();
  // The bar goes; the program stays connected for the server to start a sharing again.
  EXPECT_TRUE(WaitUntil([&] { return !xvfb_->FindWindow("^Quillon$"); }, kWait));
  EXPECT_TRUE(WaitUntil(
      [&] { return ProgramLog().find("closeApp: staying connected") != std::string::npos; },
      kWait))
      << Diagnostics();
  // Once the close has chosen to stay, neither the process nor its connection ends.
  EXPECT_FALSE(WaitUntil(
      [&] { return !program_->Running() || server_->ClosedConnections() > 0; }, 1s));
  EXPECT_TRUE(program_->Running());
  EXPECT_EQ(server_->ClosedConnections(), 0u);
  EXPECT_NE(ProgramLog().find("DEBUG MainWindow - You clicked the exit button"),
            std::string::npos);
  ExpectClosedByServer();
}

TEST_F(ToolbarE2eTest, ShiftStopEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(ClickBar(184 + 38, 4 + 13, "shift"));
  ASSERT_TRUE(server_->WaitForCall("StopEvent", kWait)) << Diagnostics();
  ASSERT_NO_FATAL_FAILURE(ExpectEndsByItself());
  EXPECT_NE(ProgramLog().find("DEBUG QlnApp - Exit app"), std::string::npos) << Diagnostics();
  EXPECT_EQ(ProgramLog().find("staying connected"), std::string::npos) << Diagnostics();
}

TEST_F(ToolbarE2eTest, PauseStopsThePicturesAndResumingStartsWithAKeyFrame) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  // Not a wait for the program: it ignores presses within a second of showing the bar.
  std::this_thread::sleep_for(kBarPressGrace);
  ASSERT_NO_FATAL_FAILURE(ClickBar(264 + 17, 17));
  const auto pause = server_->WaitForCall("PauseStream", kWait);
  ASSERT_TRUE(pause) << Diagnostics();
  EXPECT_NE(pause->Text().find(", Integer 0]"), std::string::npos) << pause->Text();

  // What changes while paused is not shared.
  const auto later = test::KnownPicture(1024, 768, 7);
  xvfb_->PutPixels(0, 0, 1024, 768, later);
  const size_t pausedAt = server_->VideoFiles().front().frames;
  // At most the stream's keep-alive comes meanwhile.
  EXPECT_FALSE(WaitUntil(
      [&] { return server_->VideoFiles().front().frames > pausedAt + 1; }, 1500ms));
  const size_t beforeResume = server_->VideoFiles().front().frames;
  EXPECT_LE(beforeResume - pausedAt, 1u);

  ASSERT_NO_FATAL_FAILURE(ClickBar(264 + 17, 17));
  ASSERT_TRUE(server_->WaitForCall("UnPauseStream", kWait)) << Diagnostics();
  ASSERT_TRUE(WaitUntil([&] { return server_->VideoFiles().front().frames > beforeResume + 2; },
                        kWait))
      << Diagnostics();
  ExpectClosedByServer();
  const auto file = FileOfSize(1024, 768);
  ASSERT_TRUE(file);
  const auto types = test::FlvVideoFrameTypes(file->path);
  ASSERT_GT(types.size(), beforeResume);
  // The first frame after the resume that carries a picture is a key frame.
  EXPECT_EQ(types[beforeResume], test::kFlvKeyFrame);
  const auto decoded = Decode(*file);
  ASSERT_FALSE(decoded.empty());
  EXPECT_TRUE(Shows(decoded.back(), later, 1024));
}

// The participant's laser pointer: the dot follows the positions the server forwards, centred
// on each, on the sharer's screen; the picture shared meanwhile never holds it.
TEST_F(ToolbarE2eTest, ThePointersDotShowsOnTheScreenAndNeverInTheSharedPicture) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  const auto given = PressHandover(kPointer, 1);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->Text(), "call OnRdpRequest [Integer 42]");

  // A path through the desktop's bands, well below the bar and its pop-ups: from (100, 300) in
  // steps of (60, 10). The dot covers the rectangle (kPathX, kPathY, kPathWidth, kPathHeight).
  constexpr int kSteps = 6;
  constexpr int kPathX = 100 - 9, kPathY = 300 - 9;
  constexpr int kPathWidth = 60 * (kSteps - 1) + 19, kPathHeight = 10 * (kSteps - 1) + 19;
  constexpr uint32_t kDotCentre = 0x00e60000;  // the opaque centre of "rdp.png"
  size_t frames = server_->VideoFiles().front().frames;
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE(step);
    const int x = 100 + 60 * step;
    const int y = 300 + 10 * step;
    server_->CallClient("RdpMouseEvent",
                        {rtmp::AmfValue::Object({{"x", rtmp::AmfValue::Number(x)},
                                                 {"y", rtmp::AmfValue::Number(y)}})});
    // The window is built anew around every grab: look until one stands at the new place.
    std::optional<XvfbServer::Window> dot;
    ASSERT_TRUE(WaitUntil(
        [&] {
          dot = xvfb_->FindWindow("^Quillon pointer$");
          return dot && dot->x == x - 9 && dot->y == y - 9;
        },
        kWait))
        << Diagnostics();
    EXPECT_EQ(dot->width, 19);
    EXPECT_EQ(dot->height, 19);
    EXPECT_TRUE(WaitUntil([&] { return xvfb_->GetPixels(x, y, 1, 1)[0] == kDotCentre; }, kWait));
    // A change far from the dot makes the program share frames grabbed while the dot is up.
    xvfb_->PutPixels(900, 650, 64, 64, std::vector<uint32_t>(64 * 64, 0x00102030u * (step + 1)));
    ASSERT_TRUE(WaitUntil([&] { return server_->VideoFiles().front().frames > frames; }, kWait))
        << Diagnostics();
    frames = server_->VideoFiles().front().frames;
  }
  ExpectClosedByServer();

  const auto file = FileOfSize(1024, 768);
  ASSERT_TRUE(file);
  const auto decoded = Decode(*file);
  EXPECT_EQ(decoded.size(), test::FlvVideoFrameTypes(file->path).size());
  // Every frame shows the desktop itself all along the path: not a pixel of the dot.
  const auto desktop = test::ExpectedBgr(
      test::Crop(test::KnownPicture(1024, 768, 6), 1024, kPathX, kPathY, kPathWidth, kPathHeight),
      true);
  for (size_t i = 0; i < decoded.size(); ++i) {
    std::vector<uint8_t> shared;
    for (int row = kPathY; row < kPathY + kPathHeight; ++row) {
      const auto begin = decoded[i].begin() + (static_cast<ptrdiff_t>(row) * 1024 + kPathX) * 3;
      shared.insert(shared.end(), begin, begin + kPathWidth * 3);
    }
    ASSERT_TRUE(shared == desktop) << "frame " << i << " holds the dot";
  }
}

// Escape, wherever the keyboard focus is, takes back what is handed over.
TEST_F(ToolbarE2eTest, EscapeTakesBackRemoteControlAndThePointer) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(WaitForHook());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  for (const Handover& handover : {kRemoteControl, kPointer}) {
    SCOPED_TRACE(handover.call);
    ASSERT_TRUE(PressHandover(handover, 1));
    ASSERT_TRUE(xvfb_->PressKey("Escape"));
    ASSERT_TRUE(server_->WaitForCall(handover.call, kWait, 2)) << Diagnostics();
    const std::string call = std::string("call ") + handover.call;
    EXPECT_EQ(CallTexts(handover.call),
              (std::vector<std::string>{call + " [Integer 42]", call + " [Integer -1]"}));
  }
  ExpectClosedByServer();
}

TEST_F(ToolbarE2eTest, RemoteControlGoesToAParticipantAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  ASSERT_NO_FATAL_FAILURE(ClickBar(334 + 17, 17));
  auto popUp = WaitForPopUp("Remote control");
  EXPECT_EQ(popUp.x, barX_ + 336);
  EXPECT_EQ(popUp.y, kBarY + 35);
  EXPECT_EQ(popUp.width, 244);
  EXPECT_EQ(popUp.height, 150);
  // The only participant is selected: "Give remote control".
  ASSERT_TRUE(xvfb_->Click(popUp.x + 80 + 78, popUp.y + 116 + 13));
  const auto given = server_->WaitForCall("OnRdcRequest", kWait);
  ASSERT_TRUE(given) << Diagnostics();
  EXPECT_EQ(given->Text(), "call OnRdcRequest [Integer 42]");

  // Opened again, the button takes it back.
  ASSERT_NO_FATAL_FAILURE(ClickBar(334 + 17, 17));
  popUp = WaitForPopUp("Remote control");
  ASSERT_TRUE(xvfb_->Click(popUp.x + 80 + 78, popUp.y + 116 + 13));
  const auto taken = server_->WaitForCall("OnRdcRequest", kWait, 2);
  ASSERT_TRUE(taken) << Diagnostics();
  EXPECT_EQ(taken->Text(), "call OnRdcRequest [Integer -1]");
  ExpectClosedByServer();
}

// The remote participant's events as the server forwards them, at positions of the shared
// screen.
rtmp::AmfValue RemoteMouse(int x, int y, const char* event, int delta = 0) {
  return rtmp::AmfValue::Object({{"x", rtmp::AmfValue::Number(x)},
                                 {"y", rtmp::AmfValue::Number(y)},
                                 {"event", rtmp::AmfValue::String(event)},
                                 {"delta", rtmp::AmfValue::Number(delta)},
                                 {"altKeyState", rtmp::AmfValue::String("0")}});
}
rtmp::AmfValue RemoteKey(const std::string& text, eAltKeyState state = eAltKeyState::None) {
  return rtmp::AmfValue::Object(
      {{"char", rtmp::AmfValue::String(text)},
       {"altKeyState", rtmp::AmfValue::String(std::to_string(getValue(state)))}});
}

// What the participant's control does on the sharer's desktop is not the sharer's doing: the
// participant's Escape (closing a menu, say) keeps control with the participant, and a remote
// click is not reported to the server as the sharer's press. The sharer's own Escape still
// takes control back.
TEST_F(ToolbarE2eTest, TheParticipantsEscapeAndClicksAreNotTheSharers) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(WaitForHook());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  ASSERT_TRUE(PressHandover(kRemoteControl, 1));
  test::InputProbe probe(xvfb_->Display());
  ASSERT_NO_FATAL_FAILURE(RemoteMoveTo(150, 200));
  const size_t sharersPresses = server_->Calls("MousePressedEvent").size();

  server_->CallClient("RdcKeyboardEvent", {RemoteKey("_ESC_")});
  server_->CallClient("RdcMouseEvent", {RemoteMouse(160, 210, "LEFTDOWN")});
  server_->CallClient("RdcMouseEvent", {RemoteMouse(160, 210, "LEFTUP")});
  EXPECT_TRUE(probe.WaitForLine([](const std::string& l) { return l == "release 1 160 210"; },
                                kWait))
      << Diagnostics();
  ASSERT_NO_FATAL_FAILURE(RemoteMoveTo(170, 220));
  // A press of the sharer's own: the hook reports in the display's order, so once this one
  // has reached the server, so would have anything it took from the participant before.
  ASSERT_TRUE(xvfb_->Click(300, 250));
  ASSERT_TRUE(WaitUntil(
      [&] { return server_->Calls("MousePressedEvent").size() > sharersPresses; }, kWait))
      << Diagnostics();
  EXPECT_EQ(server_->Calls("MousePressedEvent").size(), sharersPresses + 1) << Diagnostics();
  EXPECT_EQ(CallTexts("OnRdcRequest"), std::vector<std::string>{"call OnRdcRequest [Integer 42]"});

  ASSERT_TRUE(xvfb_->PressKey("Escape"));
  ASSERT_TRUE(server_->WaitForCall("OnRdcRequest", kWait, 2)) << Diagnostics();
  EXPECT_EQ(CallTexts("OnRdcRequest"),
            (std::vector<std::string>{"call OnRdcRequest [Integer 42]",
                                      "call OnRdcRequest [Integer -1]"}));
  ExpectClosedByServer();
}

void ToolbarE2eTest::RemoteMoveTo(int x, int y) {
  server_->CallClient("RdcMouseEvent", {RemoteMouse(x, y, "MOVE")});
  ASSERT_NO_FATAL_FAILURE(WaitForPointerAt(x, y));
}

void ToolbarE2eTest::WaitForPointerAt(int x, int y) {
  const std::string expected = "x:" + std::to_string(x) + " y:" + std::to_string(y) + " ";
  ASSERT_TRUE(WaitUntil(
      [&] {
        return xvfb_->RunWithDisplay({test::FindProgram("xdotool"), "getmouselocation"})
                   .out.rfind(expected, 0) == 0;
      },
      kWait))
      << Diagnostics();
}

// A burst of remote moves, faster than the pointer can follow one by one: the pointer reaches
// the burst's last position soon after the burst, instead of replaying stale positions for
// seconds.
TEST_F(ToolbarE2eTest, ThePointerCatchesUpWithABurstOfRemoteMoves) {
  // Over ten times the quarter second it takes here, well below the many seconds of a replay.
  // A sanitizer build runs the program several times slower: there a smaller burst must still
  // be caught up with, and the time says nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr bool kTimed = false;
  constexpr int kMoves = 2000;
#else
  constexpr bool kTimed = true;
  constexpr int kMoves = 10000;
#endif
  constexpr auto kCatchUpBound = 3s;
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  ASSERT_TRUE(PressHandover(kRemoteControl, 1));
  ASSERT_NO_FATAL_FAILURE(RemoteMoveTo(100, 300));
  // Back and forth across (100..899, 300..699); the last position lies off that path.
  for (int i = 0; i < kMoves; ++i) {
    server_->CallClient("RdcMouseEvent", {RemoteMouse(100 + i % 800, 300 + i % 400, "MOVE")});
  }
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(RemoteMoveTo(650, 310));
  const auto took = std::chrono::steady_clock::now() - sent;
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  RecordProperty("catch_up_ms", static_cast<int>(tookMs));
  std::cout << "The pointer caught up " << tookMs << " ms after a burst of " << kMoves
            << " moves\n";
  if (kTimed) {
    EXPECT_LT(took, kCatchUpBound) << Diagnostics();
  }
  ExpectClosedByServer();
}

// Two monitors, the right one shared: positions that lie beyond it, which on the desktop would
// reach the left monitor that the participant cannot see, keep the pointer on its edge.
TEST_F(ToolbarE2eTest, RemotePositionsOffTheSharedMonitorStayOnIt) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar(/*rightOfTwoMonitors=*/true));
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  ASSERT_TRUE(PressHandover(kRemoteControl, 1));
  // Positions of the shared screen: the program adds its origin (960, 0).
  server_->CallClient("RdcMouseEvent", {RemoteMouse(100, 300, "MOVE")});
  ASSERT_NO_FATAL_FAILURE(WaitForPointerAt(1060, 300));
  server_->CallClient("RdcMouseEvent", {RemoteMouse(-500, 400, "MOVE")});
  ASSERT_NO_FATAL_FAILURE(WaitForPointerAt(960, 400));
  server_->CallClient("RdcMouseEvent", {RemoteMouse(5000, 5000, "MOVE")});
  ASSERT_NO_FATAL_FAILURE(WaitForPointerAt(1919, 1079));
  const std::string log = ProgramLog();
  size_t logged = 0;
  for (size_t at = log.find("outside the shared screen"); at != std::string::npos;
       at = log.find("outside the shared screen", at + 1)) {
    ++logged;
  }
  EXPECT_EQ(logged, 1u) << "once per handover";
  ExpectClosedByServer();
}

TEST_F(ToolbarE2eTest, AParticipantGivenControlMovesThePointerAndTypesIntoAWindow) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(AddAlice());
  ASSERT_NO_FATAL_FAILURE(ClickBar(334 + 17, 17));
  const auto popUp = WaitForPopUp("Remote control");
  ASSERT_TRUE(xvfb_->Click(popUp.x + 80 + 78, popUp.y + 116 + 13));
  ASSERT_TRUE(server_->WaitForCall("OnRdcRequest", kWait)) << Diagnostics();

  // A window of the sharer's desktop, with the keyboard focus, in the top-left corner.
  test::InputProbe probe(xvfb_->Display());
  ASSERT_NO_FATAL_FAILURE(RemoteMoveTo(150, 120));
  server_->CallClient("RdcMouseEvent", {RemoteMouse(160, 130, "LEFTDOWN")});
  server_->CallClient("RdcMouseEvent", {RemoteMouse(160, 130, "LEFTUP")});
  server_->CallClient("RdcMouseEvent", {RemoteMouse(160, 130, "WHEEL", 90)});
  EXPECT_TRUE(probe.WaitForLine([](const std::string& l) { return l == "wheel 120"; }, kWait))
      << Diagnostics();
  const auto lines = probe.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "release 1 160 130"), lines.end())
      << Diagnostics();

  server_->CallClient("RdcKeyboardEvent", {RemoteKey("h", eAltKeyState::Shift)});
  server_->CallClient("RdcKeyboardEvent", {RemoteKey("i")});
  server_->CallClient("RdcKeyboardEvent", {RemoteKey("7")});
  server_->CallClient("RdcKeyboardEvent", {RemoteKey("_BACKSPACE_")});
  server_->CallClient("RdcKeyboardEvent", {RemoteKey("\xC3\xA9")});  // pasted
  EXPECT_EQ(probe.WaitForText("Hi\xC3\xA9", kWait), "Hi\xC3\xA9") << Diagnostics();
  ExpectClosedByServer();
}

// The ways a sharing ends besides the stop button: the program must carry the stop through and
// leave nothing held, lost or untold.
class EndingE2eTest : public ToolbarE2eTest {
 protected:
  void SetUp() override {
    ToolbarE2eTest::SetUp();
    if (IsSkipped()) return;
    if (test::FindProgram("xinput").empty()) GTEST_SKIP() << "xinput missing";
    if (test::FindProgram("xmodmap").empty()) GTEST_SKIP() << "xmodmap missing";
    if (test::FindProgram("xclip").empty()) GTEST_SKIP() << "xclip missing";
  }

  // Remote control given to Alice.
  void GiveRemoteControl() {
    ASSERT_NO_FATAL_FAILURE(AddAlice());
    ASSERT_TRUE(PressHandover(kRemoteControl, 1));
  }
  // Whether the display's XTEST pointer (the one that synthesised input goes through) holds
  // button 1 down.
  bool LeftButtonDown() {
    const auto state = xvfb_->RunWithDisplay(
        {test::FindProgram("xinput"), "--query-state", "Virtual core XTEST pointer"});
    EXPECT_EQ(state.status, 0) << state.err;
    return state.out.find("button[1]=down") != std::string::npos;
  }
  std::string Keymap() { return xvfb_->RunClient({test::FindProgram("xmodmap"), "-pke"}).out; }
  test::RunResult Xclip(std::vector<std::string> arguments, const std::string& input = {}) {
    std::vector<std::string> argv = {"env", "DISPLAY=" + xvfb_->Display(),
                                     test::FindProgram("xclip"), "-selection", "clipboard"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::Run(argv, 20s, input);
  }
  // The stand-in heard the unpublish and "StopEvent".
  void ExpectTheServerTold() {
    ASSERT_TRUE(server_->WaitForCall("StopEvent", kWait)) << Diagnostics();
    const auto publishes = CallTexts("publish");
    EXPECT_TRUE(std::any_of(publishes.begin(), publishes.end(), [](const std::string& text) {
      return text.find("Boolean false") != std::string::npos;
    })) << Diagnostics();
  }
};

// A termination signal while the remote participant holds the left button, after a key the
// layout lacks (F13) was typed through a spare keycode: the button goes up and the keyboard map
// is as before. One signal stops as closing the bar does (the server is told); a second one
// ends at once, still releasing the input first.
TEST_F(EndingE2eTest, ATerminationSignalLeavesNothingHeld) {
  struct Case {
    int signals;
    const char* why;  // the log's reason for ending, when the end was cut short
  };
  const Case cases[] = {{1, nullptr}, {2, "a second signal came"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signals);
    ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
    const std::string keymap = Keymap();
    ASSERT_NO_FATAL_FAILURE(GiveRemoteControl());
    // The press first: the remote's first record counts whatever the sharer's pointer does.
    server_->CallClient("RdcMouseEvent", {RemoteMouse(600, 500, "LEFTDOWN")});
    ASSERT_TRUE(WaitUntil([&] { return LeftButtonDown(); }, kWait)) << Diagnostics();
    server_->CallClient("RdcKeyboardEvent", {RemoteKey("_F13_")});
    ASSERT_TRUE(WaitUntil([&] { return Keymap() != keymap; }, kWait))
        << "F13 was not typed through a spare keycode" << Diagnostics();

    program_->Signal(SIGTERM);
    if (c.signals == 2) {
      // Apart: the system merges a signal into one still pending.
      ASSERT_TRUE(WaitUntil(
          [&] { return ProgramLog().find("Signal 15: stopping the sharing") != std::string::npos; },
          kWait))
          << Diagnostics();
      program_->Signal(SIGTERM);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectEndsByItself());
    EXPECT_FALSE(LeftButtonDown()) << Diagnostics();
    EXPECT_EQ(Keymap(), keymap);
    if (c.why) {
      EXPECT_NE(ProgramLog().find(c.why), std::string::npos) << Diagnostics();
    } else {
      ExpectTheServerTold();
    }
    program_.reset();
    server_.reset();
    xvfb_.reset();
    fs::remove_all(dir_ / "QLN");  // the next run's stream, and so its log, has another name
  }
}

// Alt+F4 under a window manager: the bar's closing runs the close to its end, the server told
// and its answer awaited, before the process ends.
TEST_F(EndingE2eTest, TheWindowSystemsCloseStopsAndEndsAsShiftStopDoes) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_TRUE(xvfb_->AskToClose(*toolbar_));
  ExpectTheServerTold();
  ASSERT_NO_FATAL_FAILURE(ExpectEndsByItself());
  const std::string log = ProgramLog();
  EXPECT_NE(log.find("DEBUG MainWindow - windowClosing"), std::string::npos) << Diagnostics();
  EXPECT_NE(log.find("DEBUG QlnApp - OnStopEventCallBack"), std::string::npos) << Diagnostics();
  EXPECT_NE(log.find("DEBUG QlnApp - Exit app"), std::string::npos) << Diagnostics();
  EXPECT_EQ(log.find("staying connected"), std::string::npos) << Diagnostics();
}

// The sharer had copied a text; the remote participant pasted one of its own, and the program
// put the sharer's back. When the program ends, the desktop's clipboard manager keeps it.
TEST_F(EndingE2eTest, TheClipboardPutBackAfterAPasteOutlivesTheProgram) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  test::ClipboardManagerStandIn manager(xvfb_->Display());
  ASSERT_EQ(Xclip({"-i"}, "the sharer's own").status, 0);
  ASSERT_NO_FATAL_FAILURE(GiveRemoteControl());
  test::InputProbe probe(xvfb_->Display());
  server_->CallClient("RdcKeyboardEvent", {RemoteKey("\xC3\xA9")});  // pasted
  ASSERT_EQ(probe.WaitForText("\xC3\xA9", kWait), "\xC3\xA9") << Diagnostics();
  ASSERT_TRUE(WaitUntil([&] { return Xclip({"-o"}).out == "the sharer's own"; }, kWait))
      << Diagnostics();
  ExpectClosedByServer();
  EXPECT_EQ(manager.Lines().back(), "saved 16");
  EXPECT_EQ(Xclip({"-o"}).out, "the sharer's own");
}

// A press on a button that slides off it before the release is the button's: the bar stays
// where it is, however far the pointer went.
TEST_F(ToolbarE2eTest, APressThatSlidesOffAButtonLeavesTheBarWhereItWas) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(DragInBar(kSettingsX + 17, 17, 0, 25));
  ASSERT_TRUE(xvfb_->WaitForWindow("^Settings$")) << Diagnostics();
  ASSERT_NO_FATAL_FAILURE(CloseSettings());
  EXPECT_EQ(BarPosition(), std::pair(barX_, kBarY));
  ExpectClosedByServer();
}

// The status text is the bar's largest place to grab: a drag from it moves the bar by the drag,
// and its press hides the open pop-up.
TEST_F(ToolbarE2eTest, ADragFromTheStatusTextMovesTheBarByTheDrag) {
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  ASSERT_NO_FATAL_FAILURE(TimeToOpenSettings());
  ASSERT_NO_FATAL_FAILURE(DragInBar(64 + 40, 16, 120, 200));
  EXPECT_TRUE(WaitUntil([&] { return BarPosition() == std::pair(barX_ + 120, kBarY + 200); },
                        kWait))
      << BarPosition().first << "," << BarPosition().second;
  EXPECT_TRUE(WaitUntil([&] { return !xvfb_->FindWindow("^Settings$"); }, kWait));
  ExpectClosedByServer();
}

// A large webinar announces its participants in a burst: 10 000 of them, 500 with names of
// 100 000 characters. The bar answers a press halfway through the burst, and the program keeps
// what it shows in a bounded amount of memory (a name is kept cut to 256 characters; kept whole,
// 500 such names alone take the program past the bound).
TEST_F(ToolbarE2eTest, ABurstOfTenThousandParticipantsLeavesTheBarAnsweringAndTheMemoryBounded) {
  constexpr int kParticipants = 10000;
  constexpr int kLongNames = 500;
  // Generous for a loaded machine: the goal is 100 ms; a list that grows by a linear step per
  // participant took close to a minute here.
  constexpr auto kAnswerBound = 3s;
  constexpr long kMemoryBoundKiB = 250 * 1024;
  ASSERT_NO_FATAL_FAILURE(StartSharingWithToolbar());
  // The same press with nothing else going on, for comparison (xdotool's own time included).
  const auto quiet = TimeToOpenSettings();
  ASSERT_NO_FATAL_FAILURE(CloseSettings());
  RecordProperty("quiet_press_answer_ms", static_cast<int>(quiet.count()));
  const auto before = test::ResidentMemoryOf(program_->pid());
  ASSERT_TRUE(before);
  const size_t answersBefore = Answers();
  for (int i = 0; i < kParticipants; ++i) {
    // Ids in an order of their own, so that names do not arrive sorted.
    const int id = 1 + (i * 7919) % kParticipants;
    const std::string name = id <= kLongNames ? std::string(100000, static_cast<char>('a' + id % 26))
                                              : "Participant " + std::to_string(id);
    server_->CallClient("AddRdUsers", {rtmp::AmfValue::String(std::to_string(id)),
                                       rtmp::AmfValue::String(name)});
  }
  // The stand-in's log holds every name whole: a failure shows the program's side only.
  ASSERT_TRUE(WaitUntil([&] { return Answers() >= answersBefore + kParticipants / 2; }, 4 * kWait))
      << ProgramLog();
  const size_t answeredAtPress = Answers() - answersBefore;
  const auto answer = TimeToOpenSettings();
  RecordProperty("press_answer_ms", static_cast<int>(answer.count()));
  RecordProperty("burst_answered_at_press", static_cast<int>(answeredAtPress));
  EXPECT_LT(answer, kAnswerBound) << answeredAtPress << " of the burst answered at the press";

  ASSERT_TRUE(WaitUntil([&] { return Answers() >= answersBefore + kParticipants; }, 4 * kWait))
      << Answers() - answersBefore << " answered";
  ASSERT_NO_FATAL_FAILURE(CloseSettings());
  ASSERT_NO_FATAL_FAILURE(ClickBar(kRemoteControl.buttonX + 17, 17));
  WaitForPopUp(kRemoteControl.popUp);
  // The pop-ups may still be taking the last participants in: the memory counts once it has
  // stayed within a mebibyte for a second.
  std::optional<test::ResidentMemory> memory;
  long settledAt = -1;
  auto settledSince = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil(
      [&] {
        memory = test::ResidentMemoryOf(program_->pid());
        if (!memory) return false;
        if (std::abs(memory->currentKiB - settledAt) > 1024) {
          settledAt = memory->currentKiB;
          settledSince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - settledSince >= 1s;
      },
      kWait));
  RecordProperty("peak_resident_kib", static_cast<int>(memory->peakKiB));
  std::cout << "Press answered in " << answer.count() << " ms (" << quiet.count()
            << " ms without a burst) with " << answeredAtPress
            << " of the burst answered; resident " << memory->currentKiB / 1024 << " MiB ("
            << before->currentKiB / 1024 << " MiB before the burst), peak "
            << memory->peakKiB / 1024 << " MiB\n";
  if (!test::kSanitizedBuild) {
    EXPECT_LT(memory->peakKiB, kMemoryBoundKiB);
  }
  ExpectClosedByServer();
}

}  // namespace
}  // namespace qln
