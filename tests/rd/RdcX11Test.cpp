// The remote-control manager on a real X display: XTEST input, the clipboard through Qt on
// this test's GUI thread (the test's main thread, which keeps handling events while it waits),
// the pointer read back from the display. Judged by the input probe window, xdotool, xclip and
// xset.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <future>
#include <thread>

#include "platform/linux/XcbConnection.h"
#include "platform/linux/XcbInputSynthesis.h"
#include "platform/linux/XcbScreens.h"
#include "platform/linux/XcbXkb.h"
#include "rd/Rdc.h"
#include "support/fakes/WaitUntil.h"
#include "support/peers/InputProbe.h"
#include "support/peers/XvfbServer.h"
#include "ui/GuiClipboard.h"

namespace qln {
namespace {

using namespace std::chrono_literals;
using test::InputProbe;
using test::XvfbServer;

constexpr auto kWait = 20s;

std::shared_ptr<const RdcEvent> Mouse(eRdcMouseEvent type, int x, int y) {
  RdcMouseEvent event;
  event.setEventType(type);
  event.setX(x);
  event.setY(y);
  return std::make_shared<const RdcEvent>(event);
}

std::shared_ptr<const RdcEvent> Key(std::string text, eAltKeyState state = eAltKeyState::None) {
  RdcKeyboardEvent event;
  event.setCharacter(std::move(text));
  event.setAltKeyState(state);
  return std::make_shared<const RdcEvent>(event);
}

class RdcX11Test : public ::testing::Test {
 protected:
  // Runs work on another thread while this one, the GUI thread, goes on handling events.
  template <class Work>
  static auto Pumping(Work work) {
    auto result = std::async(std::launch::async, work);
    while (result.wait_for(2ms) != std::future_status::ready) QCoreApplication::processEvents();
    return result.get();
  }
  // One display and one GUI application (on that display) for the whole program.
  static void SetUpTestSuite() {
    if (!XvfbServer::Available() || test::FindProgram("xclip").empty() ||
        test::FindProgram("xdotool").empty()) {
      return;
    }
    XvfbServer::Options options;
    options.width = 800;
    options.height = 600;
    xvfb_ = new XvfbServer(options);
    qputenv("DISPLAY", QByteArray::fromStdString(xvfb_->Display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "rd_x11_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    delete xvfb_;
  }

  void SetUp() override {
    if (!xvfb_) GTEST_SKIP() << "Xvfb, xclip or xdotool missing";
    Run({test::FindProgram("setxkbmap"), "-display", xvfb_->Display(), "us"});
    probe_.emplace(xvfb_->Display());
    RdcEnvironment environment;
    environment.makeRobot = [] { return std::make_shared<XcbInputSynthesis>(xvfb_->Display()); };
    environment.clipboard = std::make_shared<GuiClipboard>();
    environment.screens = std::make_shared<XcbScreens>(xvfb_->Display());
    rdc_ = std::make_shared<Rdc>(environment);
    rdc_->Start();
    rdc_->UnPause();
  }
  void TearDown() override {
    // Never on the GUI thread: the worker may be waiting for it.
    if (rdc_) Pumping([this] { rdc_->Stop(); });
  }

  static test::RunResult Run(std::vector<std::string> argv, const std::string& input = {}) {
    return Pumping([&] { return test::Run(argv, 20s, input); });
  }

  // A remote move, once the pointer is there: until a remote mouse record has run, the
  // sharer's pointer counts as elsewhere and the records that follow wait for it to rest.
  void MovePointerTo(ScreenPoint p) {
    Send(Mouse(eRdcMouseEvent::Move, p.x, p.y));
    ASSERT_TRUE(PointerReaches(p));
  }
  void Send(std::shared_ptr<const RdcEvent> event) { rdc_->AddEvent(std::move(event)); }
  std::string TextAfter(const std::string& text) {
    std::string seen;
    Pumping([&] { seen = probe_->WaitForText(text, kWait); });
    return seen;
  }
  bool ProbeSaw(const std::string& line) {
    return Pumping([&] {
      return probe_->WaitForLine([&](const std::string& l) { return l == line; }, kWait)
          .has_value();
    });
  }

  // Whether xdotool sees the pointer there within the deadline.
  bool PointerReaches(ScreenPoint p) {
    const std::string expected = "x:" + std::to_string(p.x) + " y:" + std::to_string(p.y) + " ";
    return Pumping([&] {
      return test::WaitUntil(
          [&] {
            const auto seen = test::Run({"env", "DISPLAY=" + xvfb_->Display(),
                                         test::FindProgram("xdotool"), "getmouselocation"},
                                        20s);
            return seen.out.rfind(expected, 0) == 0;
          },
          kWait);
    });
  }
  // xclip on the clipboard; not on the GUI thread, which may have to answer it.
  static test::RunResult Xclip(std::vector<std::string> arguments, const std::string& input = {}) {
    std::vector<std::string> argv = {"env", "DISPLAY=" + xvfb_->Display(),
                                     test::FindProgram("xclip"), "-selection", "clipboard"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::Run(argv, 20s, input);
  }
  // Whether xclip reads this from the clipboard (in this format) within the deadline.
  bool ClipboardComesBackAs(const std::string& expected, const std::string& format = {}) {
    std::vector<std::string> arguments = {"-o"};
    if (!format.empty()) arguments.insert(arguments.end(), {"-t", format});
    return Pumping(
        [&] { return test::WaitUntil([&] { return Xclip(arguments).out == expected; }, kWait); });
  }
  // Another program (or the sharer) copies: xclip holds the clipboard with this content once
  // this returns. (xclip's first process may end before its claim on the clipboard has reached
  // the X server.)
  void CopyElsewhere(const std::string& content, const std::string& format = {}) {
    std::vector<std::string> arguments = {"-i"};
    if (!format.empty()) arguments.insert(arguments.end(), {"-t", format});
    ASSERT_EQ(Pumping([&] { return Xclip(arguments, content); }).status, 0);
    ASSERT_TRUE(ClipboardComesBackAs(content, format));
  }
  // Makes this keyboard group (layout) the active one, as a layout switcher does.
  static void LockGroup(int group) {
    XcbConnection c(xvfb_->Display());
    XcbReply<xcb_xkb_use_extension_reply_t> use(
        xcb_xkb_use_extension_reply(c.get(), xcb_xkb_use_extension(c.get(), 1, 0), nullptr));
    ASSERT_TRUE(use && use->supported);
    xcb_xkb_latch_lock_state(c.get(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, /*lockGroup=*/1,
                             static_cast<uint8_t>(group), 0, 0, 0);
    ASSERT_TRUE(c.RoundTrip());
  }
  bool NumLockSeenByXset() {
    return Run({test::FindProgram("xset"), "-display", xvfb_->Display(), "q"})
               .out.find("Num Lock:    on") != std::string::npos;
  }

  static XvfbServer* xvfb_;
  static QGuiApplication* app_;
  std::optional<InputProbe> probe_;
  std::shared_ptr<Rdc> rdc_;
};

XvfbServer* RdcX11Test::xvfb_ = nullptr;
QGuiApplication* RdcX11Test::app_ = nullptr;

TEST_F(RdcX11Test, TheRemoteMovesClicksAndTypesIntoTheWindow) {
  MovePointerTo({200, 150});
  Send(Mouse(eRdcMouseEvent::LeftDown, 210, 160));
  Send(Mouse(eRdcMouseEvent::LeftUp, 210, 160));
  EXPECT_TRUE(ProbeSaw("release 1 210 160"));
  EXPECT_TRUE(PointerReaches({210, 160}));

  // The clipboard holds something of the sharer's before the paste.
  ASSERT_NO_FATAL_FAILURE(CopyElsewhere("sharer's own"));
  Send(Key("h", eAltKeyState::Shift));
  EXPECT_EQ(TextAfter("H"), "H");
  Send(Key("i"));
  Send(Key("5"));
  // "Hi" also stands for a moment before the 5 arrives: wait for the 5 first.
  EXPECT_EQ(TextAfter("Hi5"), "Hi5");
  Send(Key("_BACKSPACE_"));
  EXPECT_EQ(TextAfter("Hi"), "Hi");
  Send(Key("\xC3\xA9"));
  EXPECT_EQ(TextAfter("Hi\xC3\xA9"), "Hi\xC3\xA9");
  // Shortly after the paste the sharer's content is back.
  EXPECT_TRUE(ClipboardComesBackAs("sharer's own"));
}

TEST_F(RdcX11Test, ThePasteGivesBackContentThatIsNoTextButNeverOverwritesAnotherPrograms) {
  MovePointerTo({100, 100});
  ASSERT_NO_FATAL_FAILURE(CopyElsewhere("<b>sharer's</b>", "text/html"));
  Send(Key("#"));
  EXPECT_EQ(TextAfter("#"), "#");
  EXPECT_TRUE(ClipboardComesBackAs("<b>sharer's</b>", "text/html"));

  // Another program takes the clipboard between our paste and the restore.
  GuiClipboard clipboard;
  const auto saved = Pumping([&] { return clipboard.Save(); });
  ASSERT_TRUE(saved);
  ASSERT_TRUE(Pumping([&] { return clipboard.SetText("ours"); }));
  ASSERT_NO_FATAL_FAILURE(CopyElsewhere("theirs"));
  EXPECT_FALSE(Pumping([&] { return clipboard.RestoreIfUnchanged(*saved); }));
  EXPECT_TRUE(ClipboardComesBackAs("theirs"));
}

// What tells the paste that its target has had the text: another program's request for the
// content counts; asking which formats there are does not.
TEST_F(RdcX11Test, TheClipboardCountsTheFetchesOfItsContent) {
  GuiClipboard clipboard;
  ASSERT_TRUE(Pumping([&] { return clipboard.SetText("ours"); }));
  const auto before = clipboard.Fetches();
  ASSERT_TRUE(before);
  EXPECT_NE(Pumping([] { return Xclip({"-o", "-t", "TARGETS"}); }).out.find("UTF8_STRING"),
            std::string::npos);
  EXPECT_EQ(clipboard.Fetches(), before);
  EXPECT_EQ(Pumping([] { return Xclip({"-o"}); }).out, "ours");
  EXPECT_GT(clipboard.Fetches().value_or(0), *before);
}

// A busy target asks for the pasted text long after the paste keys: it gets the remote's text,
// not the sharer's own content, which comes back afterwards.
TEST_F(RdcX11Test, ATargetThatAsksLateForThePastedTextStillGetsIt) {
  constexpr auto kBusyTarget = 400ms;
  static_assert(kBusyTarget > RdcInput::kPasteDelay && kBusyTarget < RdcInput::kPasteFetchLimit);
  probe_.reset();
  probe_.emplace(xvfb_->Display(), kBusyTarget);
  MovePointerTo({100, 100});
  ASSERT_NO_FATAL_FAILURE(CopyElsewhere("sharer's own"));
  Send(Key("Ã©"));
  Send(Key("#"));
  EXPECT_EQ(TextAfter("Ã©#"), "Ã©#");
  EXPECT_TRUE(ClipboardComesBackAs("sharer's own"));
}

TEST_F(RdcX11Test, ShiftLeavesNumLockAsItWas) {
  for (const bool numLock : {true, false}) {
    SCOPED_TRACE(numLock);
    Pumping([&] { XcbInputSynthesis(xvfb_->Display()).SetNumLock(numLock); });
    MovePointerTo({100, 100});
    Send(Key("a", eAltKeyState::Shift));
    Send(Key("_NUMPAD7_"));
    const std::string typed = numLock ? "A7" : "A7A7";
    EXPECT_EQ(TextAfter(typed), typed);
    EXPECT_EQ(NumLockSeenByXset(), numLock);
  }
}

TEST_F(RdcX11Test, AGermanLayoutTypesTheSameLetters) {
  ASSERT_EQ(Run({test::FindProgram("setxkbmap"), "-display", xvfb_->Display(), "de"}).status, 0);
  MovePointerTo({100, 100});
  Send(Key("z"));
  Send(Key("y"));
  Send(Key("Z", eAltKeyState::Shift));
  Send(Key("\xC3\xB6"));  // on a key of its own here, pasted all the same
  EXPECT_EQ(TextAfter("zyZ\xC3\xB6"), "zyZ\xC3\xB6");
}

// With four layouts, the third (French) and then the fourth (Russian, no Latin letters) active:
// Ctrl+C reaches the window as Ctrl+C, letters type, and text pasted with Ctrl+V arrives whole
// (in the fourth, V goes through a spare keycode mapped just before, and the window reads its
// new keyboard map before it asks for the text).
TEST_F(RdcX11Test, AThirdOrFourthLayoutStillTypesCtrlCAndPastes) {
  ASSERT_EQ(Run({test::FindProgram("setxkbmap"), "-display", xvfb_->Display(), "-layout",
                 "us,de,fr,ru"})
                .status,
            0);
  MovePointerTo({100, 100});
  std::string typed;
  for (const int group : {2, 3}) {
    SCOPED_TRACE(group);
    LockGroup(group);
    Send(Key("c", eAltKeyState::Ctrl));  // copies nothing: no text changes
    Send(Key("q"));
    typed += "q";
    Send(Key("\xC3\xA9"));
    typed += "\xC3\xA9";
    EXPECT_EQ(TextAfter(typed), typed);
    // Before that text: Qt's key C with the Control modifier, whatever text Qt gives it.
    const auto lines = probe_->Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("key 67 67108864 ", 0) == 0; }),
              group - 1);
  }
  LockGroup(0);
}

TEST_F(RdcX11Test, TakingControlBackMidDragReleasesTheButton) {
  MovePointerTo({100, 100});
  Send(Mouse(eRdcMouseEvent::LeftDown, 100, 100));
  ASSERT_TRUE(ProbeSaw("press 1 100 100"));
  Send(Mouse(eRdcMouseEvent::Move, 150, 120));
  rdc_->Pause();
  EXPECT_TRUE(ProbeSaw("release 1 100 100"));
}

}  // namespace
}  // namespace qln
