// Input execution on a recording input synthesis and clipboard: what each mouse and keyboard
// record presses, in which order, and that the modifiers, Num Lock and the clipboard always end
// as they began.
#include "rd/RdcInput.h"

#include <gtest/gtest.h>

#include "rd/RdcTokens.h"
#include "support/fakes/FakeClipboard.h"
#include "support/fakes/FakeInputSynthesis.h"

namespace qln {
namespace {

using Calls = std::vector<std::string>;
using test::FakeClipboard;
using test::FakeInputSynthesis;

RdcMouseEvent Mouse(std::optional<eRdcMouseEvent> type, int x, int y,
                    eAltKeyState state = eAltKeyState::None, int wheel = 0) {
  RdcMouseEvent event;
  event.setEventType(type);
  event.setX(x);
  event.setY(y);
  event.setAltKeyState(state);
  event.setWheelDirection(wheel);
  return event;
}

RdcKeyboardEvent Key(std::string text, eAltKeyState state = eAltKeyState::None) {
  RdcKeyboardEvent event;
  event.setCharacter(std::move(text));
  event.setAltKeyState(state);
  return event;
}

class RdcInputTest : public ::testing::Test {
 protected:
  RdcInput& Input(bool isMac = false) {
    input_.emplace(robot_, clipboard_, isMac,
                   RdcInput::Hooks{[this](ScreenPoint p) { targets_.push_back(p); },
                                   [this](std::chrono::milliseconds d) {
                                     pauses_.push_back(d);
                                     if (onPause_) onPause_();
                                     return !stopping_;
                                   },
                                   {}});
    return *input_;
  }

  std::shared_ptr<FakeInputSynthesis> robot_ = std::make_shared<FakeInputSynthesis>();
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  std::optional<RdcInput> input_;
  std::vector<ScreenPoint> targets_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::function<void()> onPause_;
  bool stopping_ = false;  // the manager stops: every pause ends early
};

TEST_F(RdcInputTest, MouseActionsMoveFirstAndHoldTheModifiers) {
  struct Row {
    RdcMouseEvent event;
    Calls calls;
  };
  const Row rows[] = {
      {Mouse(eRdcMouseEvent::LeftDown, 100, 200, eAltKeyState::Ctrl),
       {"key+ 17", "move 100,200", "press Left", "key- 17"}},
      {Mouse(eRdcMouseEvent::LeftUp, 1, 2), {"move 1,2", "release Left"}},
      {Mouse(eRdcMouseEvent::RightDown, 3, 4), {"move 3,4", "press Right"}},
      {Mouse(eRdcMouseEvent::RightUp, 3, 4), {"move 3,4", "release Right"}},
      // The wheel's press and release are the middle button's; they turn nothing.
      {Mouse(eRdcMouseEvent::WheelDown, 5, 6), {"move 5,6", "press Middle"}},
      {Mouse(eRdcMouseEvent::WheelUp, 5, 6), {"move 5,6", "release Middle"}},
      {Mouse(eRdcMouseEvent::Wheel, 7, 8, eAltKeyState::None, -1), {"move 7,8", "wheel -1"}},
      {Mouse(eRdcMouseEvent::Wheel, 7, 8, eAltKeyState::None, 3), {"move 7,8", "wheel 3"}},
      {Mouse(eRdcMouseEvent::Wheel, 7, 8), {"move 7,8"}},
      {Mouse(eRdcMouseEvent::Move, 9, 9), {"move 9,9"}},
      {Mouse(eRdcMouseEvent::None, 9, 9), {"move 9,9"}},
      {Mouse(std::nullopt, 9, 9), {"move 9,9"}},
      // A mouse record never touches Num Lock, Shift or not.
      {Mouse(eRdcMouseEvent::Move, 9, 9, eAltKeyState::Shift), {"key+ 16", "move 9,9", "key- 16"}},
  };
  for (const auto& row : rows) {
    Input().doRdcMouseEvent(row.event);
    EXPECT_EQ(robot_->TakeCalls(), row.calls) << row.calls.back();
  }
}

TEST_F(RdcInputTest, PositionsOffTheDesktopAndHugeWheelTurnsAreCut) {
  robot_->SetDesktop({-1280, 0, 3200, 1080});
  Input().doRdcMouseEvent(Mouse(eRdcMouseEvent::Move, 5000, -20));
  Input().doRdcMouseEvent(Mouse(eRdcMouseEvent::Move, -1280, 1079));
  Input().doRdcMouseEvent(Mouse(eRdcMouseEvent::Wheel, 0, 0, eAltKeyState::None, 1'000'000));
  Input().doRdcMouseEvent(Mouse(eRdcMouseEvent::Wheel, 0, 0, eAltKeyState::None, INT32_MIN));
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"move 1919,0", "move -1280,1079", "move 0,0",
                                        "wheel 100", "move 0,0", "wheel -100"}));
  // The manager learns where the pointer went, not where the server wanted it.
  EXPECT_EQ(targets_.front(), (ScreenPoint{1919, 0}));
}

TEST_F(RdcInputTest, AFailingActionStillReleasesItsModifiers) {
  robot_->FailOn("press Left");
  EXPECT_THROW(
      Input().doRdcMouseEvent(Mouse(eRdcMouseEvent::LeftDown, 1, 1, eAltKeyState::Ctrl_Shift)),
      std::runtime_error);
  EXPECT_EQ(robot_->TakeCalls(),
            (Calls{"key+ 17", "key+ 16", "move 1,1", "press Left", "key- 16", "key- 17"}));

  robot_->FailOn("move 2,2");
  EXPECT_THROW(Input().doRdcMouseEvent(Mouse(eRdcMouseEvent::Move, 2, 2, eAltKeyState::Alt)),
               std::runtime_error);
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"key+ 18", "move 2,2", "key- 18"}));

  // A release whose move fails still lets the button go.
  robot_->FailOn("move 3,3");
  EXPECT_THROW(Input().doRdcMouseEvent(Mouse(eRdcMouseEvent::RightUp, 3, 3)), std::runtime_error);
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"move 3,3", "release Right"}));

  robot_->FailOn("key+ 90");
  EXPECT_THROW(Input().doRdcKeyboardEvent(Key("z", eAltKeyState::Ctrl)), std::runtime_error);
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"key+ 17", "key+ 90", "key- 17"}));
}

TEST_F(RdcInputTest, AFailedModifierIsLoggedAndTheRecordGoesOn) {
  robot_->FailOn("key+ 18");
  Input().doRdcMouseEvent(Mouse(eRdcMouseEvent::LeftDown, 1, 1, eAltKeyState::Ctrl_Alt));
  // Alt never went down, so it is not released; Control is.
  EXPECT_EQ(robot_->TakeCalls(),
            (Calls{"key+ 17", "key+ 18", "move 1,1", "press Left", "key- 17"}));
}

TEST_F(RdcInputTest, ModifierStatesPressEveryKeyTheyName) {
  struct Row {
    eAltKeyState state;
    bool isMac;
    std::vector<int> keys;
  };
  const Row rows[] = {
      {eAltKeyState::None, false, {}},
      {eAltKeyState::Ctrl, false, {17}},
      {eAltKeyState::Alt, false, {18}},
      {eAltKeyState::Shift, false, {16}},
      {eAltKeyState::AltChar, false, {65406}},
      {eAltKeyState::Ctrl_Alt, false, {17, 18}},
      {eAltKeyState::Ctrl_Shift_Alt, false, {17, 18, 16}},
      {eAltKeyState::Alt_Shift, false, {18, 16}},
      {eAltKeyState::Meta, false, {524}},
      {eAltKeyState::Meta, true, {157}},
      {eAltKeyState::Windows, false, {524}},
      {eAltKeyState::Windows, true, {157}},
      {eAltKeyState::Meta_Ctrl_Alt_Shift, false, {17, 18, 16, 524}},
      {eAltKeyState::Windows_Shift, true, {16, 157}},
      {eAltKeyState::Windows_Ctrl, false, {17, 524}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RdcInput::ModifierKeys(row.state, row.isMac), row.keys)
        << getStrValue(row.state) << (row.isMac ? " macOS" : "");
  }
  // Released in the reverse order.
  Input().doRdcKeyboardEvent(Key("", eAltKeyState::Ctrl_Alt));
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"key+ 17", "key+ 18", "key- 18", "key- 17"}));
}

TEST_F(RdcInputTest, KeyboardRecords) {
  struct Row {
    std::string text;
    eAltKeyState state;
    Calls calls;  // "paste" stands for the clipboard's paste keys
  };
  const Row rows[] = {
      {"_ENTER_", eAltKeyState::None, {"key+ 10", "key- 10"}},
      {"_SPACE_", eAltKeyState::None, {"key+ 32", "key- 32"}},
      {"_F5_", eAltKeyState::Ctrl, {"key+ 17", "key+ 116", "key- 116", "key- 17"}},
      {"_F16_", eAltKeyState::None, {"key+ 61443", "key- 61443"}},
      {"_NUMPAD9_", eAltKeyState::None, {"key+ 105", "key- 105"}},
      {"_DEL_", eAltKeyState::None, {"key+ 127", "key- 127"}},
      // Not a token of the table: nothing at all, not even the modifier.
      {"_abc", eAltKeyState::Ctrl, {}},
      {"_ENTER", eAltKeyState::None, {}},
      // One underscore alone is no token: it is pasted.
      {"_", eAltKeyState::None, {"paste"}},
      {"a", eAltKeyState::None, {"key+ 65", "key- 65"}},
      {"A", eAltKeyState::None, {"key+ 65", "key- 65"}},
      {"Z", eAltKeyState::Ctrl, {"key+ 17", "key+ 90", "key- 90", "key- 17"}},
      {"5", eAltKeyState::None, {"key+ 53", "key- 53"}},
      {"ab", eAltKeyState::None, {"key+ 65", "key- 65"}},
      // Other text is pasted whole, its modifiers ignored.
      {"\xC3\xA9", eAltKeyState::Alt, {"paste"}},
      {"#", eAltKeyState::None, {"paste"}},
      {"-a", eAltKeyState::None, {"paste"}},
      {"", eAltKeyState::Alt, {"key+ 18", "key- 18"}},
      {"", eAltKeyState::None, {}},
  };
  const Calls paste = {"key+ 17", "key+ 86", "key- 86", "key- 17"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    Input().doRdcKeyboardEvent(Key(row.text, row.state));
    const Calls expected = row.calls == Calls{"paste"} ? paste : row.calls;
    EXPECT_EQ(robot_->TakeCalls(), expected);
  }
}

TEST_F(RdcInputTest, TheTokenTableHoldsEveryTokenForTheWholeProcess) {
  initListCommand();
  EXPECT_EQ(mapCode().size(), 57u);
  initListCommand();
  EXPECT_EQ(doMapCode("_F5_"), 116);
  EXPECT_EQ(doMapCode("_ESC_"), doMapCode("_ESCAPE_"));
  EXPECT_EQ(doMapCode("_BREAK_"), 3);
  EXPECT_EQ(doMapCode("_enter_"), std::nullopt);
  EXPECT_TRUE(isMapCode("_\xC3\xA9"));  // two characters
  EXPECT_FALSE(isMapCode("_"));
  EXPECT_FALSE(isMapCode("a_"));
}

TEST_F(RdcInputTest, ShiftOnAKeyboardRecordPutsNumLockBackAsItWas) {
  robot_->SetNumLockState(true);
  Input().doRdcKeyboardEvent(Key("a", eAltKeyState::Shift));
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"numlock?", "numlock off", "key+ 16", "key+ 65",
                                        "key- 65", "key- 16", "numlock on"}));

  // Off before: left off, and not forced on afterwards.
  robot_->SetNumLockState(false);
  Input().doRdcKeyboardEvent(Key("_NUMPAD1_", eAltKeyState::Ctrl_Shift));
  EXPECT_EQ(robot_->TakeCalls(),
            (Calls{"key+ 17", "numlock?", "key+ 16", "key+ 97", "key- 97", "key- 16", "key- 17"}));

  // macOS has no such rule.
  robot_->SetNumLockState(true);
  Input(/*isMac=*/true).doRdcKeyboardEvent(Key("a", eAltKeyState::Shift));
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"key+ 16", "key+ 65", "key- 65", "key- 16"}));

  // A state that cannot be read is left alone.
  robot_->FailOn("numlock?");
  Input().doRdcKeyboardEvent(Key("a", eAltKeyState::Shift));
  EXPECT_EQ(robot_->TakeCalls(),
            (Calls{"numlock?", "key+ 16", "key+ 65", "key- 65", "key- 16"}));
}

TEST_F(RdcInputTest, PastedTextAndTheClipboardPutBack) {
  const ClipboardContent before = {{{"text/plain", "mine"}, {"text/html", "<b>mine</b>"}}};
  clipboard_->SetContent(before);
  Input(/*isMac=*/true).doRdcKeyboardEvent(Key("\xC3\xA9t\xC3\xA9", eAltKeyState::Shift));
  EXPECT_EQ(clipboard_->TakeCalls(), (Calls{"save", "set", "text", "restore"}));
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"key+ 157", "key+ 86", "key- 86", "key- 157"}));
  EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>{RdcInput::kPasteDelay});
  // Every format is back.
  EXPECT_EQ(clipboard_->Content(), before);
}

// Where the clipboard tells when the content is fetched, the target gets the pasted text however
// late it asks (within the bound), and the sharer's content comes back after that.
TEST_F(RdcInputTest, TheClipboardGoesBackOnlyOnceThePasteTargetFetchedTheText) {
  using std::chrono::milliseconds;
  constexpr int kNever = -1;
  const milliseconds bound = RdcInput::kPasteFetchLimit;
  struct Case {
    const char* target;
    int fetchesAtPause;  // the target fetches during this pause (1: the least one)
    bool stopping;
    milliseconds expectedWait;
  };
  const Case cases[] = {
      {"quick", 1, false, RdcInput::kPasteDelay},
      {"slow", 60, false, RdcInput::kPasteDelay + 59 * RdcInput::kPasteFetchPoll},
      {"never pasting", kNever, false, bound},
      {"stopped manager", kNever, true, RdcInput::kPasteDelay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto mine = FakeClipboard::TextContent("mine");
    clipboard_->SetContent(mine);
    clipboard_->CountFetches();
    stopping_ = c.stopping;
    pauses_.clear();
    std::optional<std::string> fetched;
    std::vector<ClipboardContent> whileWaiting;
    onPause_ = [&] {
      whileWaiting.push_back(clipboard_->Content());
      if (static_cast<int>(pauses_.size()) == c.fetchesAtPause) fetched = clipboard_->Fetch();
    };
    Input().doRdcKeyboardEvent(Key("Ã©"));
    if (c.fetchesAtPause != kNever) {
      EXPECT_EQ(fetched, "Ã©");
    }
    milliseconds waited{0};
    for (const auto pause : pauses_) waited += pause;
    EXPECT_EQ(waited, c.expectedWait);
    EXPECT_EQ(pauses_.front(), RdcInput::kPasteDelay);
    // The pasted text stays for the whole wait, and then the sharer's content is back.
    for (const auto& content : whileWaiting) {
      EXPECT_EQ(content, FakeClipboard::TextContent("Ã©"));
    }
    EXPECT_EQ(clipboard_->Content(), mine);
  }
}

TEST_F(RdcInputTest, AClipboardTakenByAnotherProgramIsNeitherPastedNorOverwritten) {
  clipboard_->SetContent(FakeClipboard::TextContent("mine"));
  const auto other = FakeClipboard::TextContent("theirs");

  // Taken between our write and the read-back: nothing is pasted.
  clipboard_->InterfereAfter("set", other);
  Input().doRdcKeyboardEvent(Key("#"));
  EXPECT_EQ(robot_->TakeCalls(), Calls{});
  EXPECT_EQ(clipboard_->Content(), other);

  // Taken while the target program pastes: what the other program put there stays.
  clipboard_->SetContent(FakeClipboard::TextContent("mine"));
  onPause_ = [&] { clipboard_->TakenByOther(other); };
  Input().doRdcKeyboardEvent(Key("#"));
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"key+ 17", "key+ 86", "key- 86", "key- 17"}));
  EXPECT_EQ(clipboard_->Content(), other);
}

TEST_F(RdcInputTest, AnUnreadableClipboardIsLeftEmptyNotHoldingThePastedText) {
  clipboard_->SetContent(FakeClipboard::TextContent("mine"));
  clipboard_->SetUnreadable(true);
  Input().doRdcKeyboardEvent(Key("\xC3\xA4pple"));
  EXPECT_EQ(clipboard_->Content(), ClipboardContent{});
}

TEST_F(RdcInputTest, AFailedPasteKeyStillReleasesControlAndPutsTheClipboardBack) {
  clipboard_->SetContent(FakeClipboard::TextContent("mine"));
  robot_->FailOn("key+ 86");
  EXPECT_THROW(Input().doRdcKeyboardEvent(Key("#")), std::runtime_error);
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"key+ 17", "key+ 86", "key- 17"}));
  EXPECT_EQ(clipboard_->Content(), FakeClipboard::TextContent("mine"));
}

TEST_F(RdcInputTest, WithoutInputSynthesisEveryRecordFails) {
  input_.emplace(nullptr, clipboard_, false, RdcInput::Hooks{});
  EXPECT_THROW(input_->doRdcMouseEvent(Mouse(eRdcMouseEvent::Move, 1, 1)), std::runtime_error);
  EXPECT_THROW(input_->doRdcKeyboardEvent(Key("a")), std::runtime_error);
}

TEST_F(RdcInputTest, WithoutAClipboardOnlyTheTextThatNeedsItFails) {
  input_.emplace(robot_, nullptr, false, RdcInput::Hooks{});
  EXPECT_THROW(input_->doRdcKeyboardEvent(Key("#")), std::runtime_error);
  input_->doRdcKeyboardEvent(Key("a"));
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"key+ 65", "key- 65"}));
}

}  // namespace
}  // namespace qln
