// The remote-control manager with a recording input synthesis, scripted screens and a fake
// clock: which records it accepts, its backlog limit, and that no button the remote pressed
// stays down whatever ends the control.
#include "rd/Rdc.h"

#include "rd/LocalUserOverride.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "support/fakes/CapturedLog.h"
#include "support/fakes/FakeClipboard.h"
#include "support/fakes/FakeInputSynthesis.h"
#include "support/fakes/FakeScreens.h"
#include "support/fakes/FakeTimerService.h"
#include "support/fakes/WaitUntil.h"

namespace qln {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using test::FakeInputSynthesis;

std::shared_ptr<const RdcEvent> Mouse(eRdcMouseEvent type, int x, int y,
                                      eAltKeyState state = eAltKeyState::None) {
  RdcMouseEvent event;
  event.setEventType(type);
  event.setX(x);
  event.setY(y);
  event.setAltKeyState(state);
  return std::make_shared<const RdcEvent>(event);
}

std::shared_ptr<const RdcEvent> Key(std::string text) {
  RdcKeyboardEvent event;
  event.setCharacter(std::move(text));
  return std::make_shared<const RdcEvent>(event);
}

// Long enough for a worker on a loaded machine; a fault fails instead of hanging.
template <class Condition>
bool WaitUntil(Condition done) {
  return test::WaitUntil(done, 10s);
}

class RdcTest : public ::testing::Test {
 protected:
  void SetUp() override { screens_->SetPointer(ScreenPoint{900, 900}); }
  void TearDown() override {
    if (rdc_) rdc_->Stop();
  }

  Rdc& Manager(bool start = true) {
    RdcEnvironment environment;
    environment.makeRobot = [robot = robot_] { return robot; };
    environment.clipboard = std::make_shared<test::FakeClipboard>();
    environment.screens = screens_;
    environment.clock = clock_;
    environment.isMac = false;
    environment.isWindows = false;
    environment.sharedScreen = sharedScreen_;
    rdc_ = std::make_shared<Rdc>(environment);
    if (start) rdc_->Start();
    return *rdc_;
  }

  // Waits for the worker to have made these calls, and takes them.
  Calls Executed(size_t count) {
    EXPECT_TRUE(WaitUntil([&] { return robot_->Calls().size() >= count; }))
        << ::testing::PrintToString(robot_->Calls());
    return robot_->TakeCalls();
  }

  // The worker executes one record and stays inside it, so that the test can fill the queue.
  void HoldWorkerIn(const std::shared_ptr<const RdcEvent>& event, const std::string& call) {
    robot_->HoldOn(call);
    rdc_->AddEvent(event);
    ASSERT_TRUE(WaitUntil([&] { return robot_->Entered(); }));
  }

  // The manager's log lines that hold `text`; read while the worker may still be logging.
  size_t Count(const std::string& text) const {
    const auto lines = log_.LinesWith(text);
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.rfind("Rdc ", 0) == 0; });
  }

  test::CapturedLog log_;
  std::shared_ptr<FakeInputSynthesis> robot_ = std::make_shared<FakeInputSynthesis>();
  std::shared_ptr<test::FakeScreens> screens_ = std::make_shared<test::FakeScreens>(
      std::vector<ScreenInfo>{test::FakeScreens::Screen("0", 0, 0, 1920, 1080)});
  std::shared_ptr<test::FakeClock> clock_ = std::make_shared<test::FakeClock>();
  std::function<ScreenRect()> sharedScreen_;
  std::shared_ptr<Rdc> rdc_;
};

TEST_F(RdcTest, CreatedPausedAndTheFirstRecordAfterCreationRunsAnywhere) {
  Rdc& rdc = Manager();
  EXPECT_TRUE(rdc.IsPause());
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 10, 10));
  EXPECT_EQ(rdc.PendingEvents(), 0u);
  rdc.UnPause();
  // The pointer at (900, 900) is far from (-1, -1); the first record runs all the same.
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 10, 10));
  EXPECT_EQ(Executed(1), Calls{"move 10,10"});
  // The next obeys the sharer's mouse, which still stands far away.
  rdc.AddEvent(Key("_F1_"));
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 20, 20));
  ASSERT_TRUE(WaitUntil([&] { return screens_->PointerReads() >= 2; }));
  rdc.Stop();
  EXPECT_EQ(robot_->TakeCalls(), Calls{});
}

// The remote left the pointer at (500, 500); the sharer's pointer then stands at each position
// in turn, the clock moving as the row says.
TEST(LocalUserOverrideTest, TheSharersMouseWinsUntilItRests) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  LocalUserOverride rule(now);
  const ScreenPoint remote{500, 500};
  struct Row {
    ScreenPoint pointer;
    std::chrono::milliseconds later;
    bool accepted;
    const char* why;
  };
  const Row rows[] = {
      {{500, 500}, 0ms, true, "where the remote left it"},
      {{550, 450}, 0ms, true, "50 px away on both axes: inside"},
      {{450, 550}, 0ms, true, "inside on the other side"},
      {{551, 500}, 0ms, false, "51 px away: outside, and just moved there"},
      {{551, 500}, 1000ms, false, "rested there exactly 1000 ms"},
      {{551, 500}, 1ms, true, "rested more than 1000 ms"},
      {{551, 500}, 0ms, true, "still resting: no new wait"},
      {{500, 449}, 0ms, false, "moved again, outside"},
      {{500, 449}, 999ms, false, "not rested long enough"},
      {{500, 449}, 2ms, true, "rested long enough"},
      {{500, 500}, 0ms, true, "back inside"},
  };
  for (const auto& row : rows) {
    now += row.later;
    EXPECT_EQ(rule.Accepts(row.pointer, remote, now), row.accepted) << row.why;
  }
}

// The worker asks the rule for every kind of record, and a skipped record does not run.
TEST_F(RdcTest, RecordsOfAnyKindWaitWhileTheSharersMouseIsAway) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{500, 500});
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 500, 500));
  Executed(1);
  screens_->SetPointer(ScreenPoint{700, 500});
  rdc.AddEvent(Key("_F1_"));
  rdc.AddEvent(Mouse(eRdcMouseEvent::LeftDown, 500, 500));
  ASSERT_TRUE(WaitUntil([&] { return screens_->PointerReads() >= 2; }));
  clock_->Advance(1001ms);
  rdc.AddEvent(Key("_F2_"));
  EXPECT_EQ(Executed(2), (Calls{"key+ 113", "key- 113"}));
}

TEST_F(RdcTest, AnUnreadablePointerDoesNotStopRemoteControl) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  rdc.AddEvent(Key("a"));
  EXPECT_EQ(Executed(2), (Calls{"key+ 65", "key- 65"}));
  screens_->SetPointer(std::nullopt);
  rdc.AddEvent(Key("b"));
  rdc.AddEvent(Key("c"));
  EXPECT_EQ(Executed(4), (Calls{"key+ 66", "key- 66", "key+ 67", "key- 67"}));
  EXPECT_EQ(Count("Cannot read the pointer position"), 1u);
}

TEST_F(RdcTest, RecordsRunInOrderAndAFailedOneDoesNotStopTheWorker) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{100, 100});
  robot_->FailOn("key+ 65");
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 100, 100));
  // Until a mouse record has run, the remote pointer is nowhere near the sharer's.
  EXPECT_EQ(Executed(1), Calls{"move 100,100"});
  rdc.AddEvent(Key("a"));
  rdc.AddEvent(Mouse(eRdcMouseEvent::Wheel, 100, 100));
  rdc.AddEvent(Key("_TAB_"));
  EXPECT_EQ(Executed(4), (Calls{"key+ 65", "move 100,100", "key+ 9", "key- 9"}));
  EXPECT_EQ(Count("synthesis refused: key+ 65"), 1u);
}

TEST_F(RdcTest, NinePendingRecordsRunTenAreDropped) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{0, 0});
  HoldWorkerIn(Mouse(eRdcMouseEvent::Move, 0, 0), "move 0,0");
  for (int i = 0; i < 9; ++i) rdc.AddEvent(Key("_F1_"));
  robot_->Open();
  EXPECT_EQ(Executed(1 + 18).size(), 19u);
  EXPECT_EQ(Count("Too much queue Event RDC clear all events"), 0u);

  HoldWorkerIn(Mouse(eRdcMouseEvent::Move, 0, 0), "move 0,0");
  for (int i = 0; i < 10; ++i) rdc.AddEvent(Key("_F1_"));
  robot_->Open();
  ASSERT_TRUE(WaitUntil([&] { return rdc.PendingEvents() == 0; }));
  rdc.AddEvent(Key("_F2_"));
  EXPECT_EQ(Executed(3), (Calls{"move 0,0", "key+ 113", "key- 113"}));
  EXPECT_EQ(Count("Too much queue Event RDC clear all events"), 1u);
}

TEST_F(RdcTest, AButtonHeldByTheRemoteIsReleasedWhenControlIsTakenBack) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{100, 200});
  rdc.AddEvent(Mouse(eRdcMouseEvent::LeftDown, 100, 200, eAltKeyState::Ctrl));
  EXPECT_EQ(Executed(4), (Calls{"key+ 17", "move 100,200", "press Left", "key- 17"}));
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 120, 210));
  EXPECT_EQ(Executed(1), Calls{"move 120,210"});
  // At once, without waiting for another record: where it was pressed, with its modifiers.
  rdc.Pause();
  EXPECT_EQ(Executed(4), (Calls{"key+ 17", "move 100,200", "release Left", "key- 17"}));
  // Once only: the worker releases before it takes the next record, so a key that runs after
  // one more take-back ran after any second release too.
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 1, 1));
  rdc.RaiseNotify();
  rdc.UnPause();
  rdc.Pause();
  rdc.UnPause();
  rdc.AddEvent(Key("_F2_"));
  EXPECT_EQ(Executed(2), (Calls{"key+ 113", "key- 113"}));
}

TEST_F(RdcTest, AButtonHeldWhenControlIsTakenBackIsReleasedEvenIfGivenAgainAtOnce) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{10, 10});
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 10, 10));
  Executed(1);
  // Taken back and given again while the worker is still inside the press.
  HoldWorkerIn(Mouse(eRdcMouseEvent::LeftDown, 10, 10), "move 10,10");
  rdc.Pause();
  rdc.UnPause();
  robot_->Open();
  EXPECT_EQ(Executed(4), (Calls{"move 10,10", "press Left", "move 10,10", "release Left"}));
}

TEST_F(RdcTest, NothingIsReleasedAfterACompleteClick) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{5, 5});
  rdc.AddEvent(Mouse(eRdcMouseEvent::RightDown, 5, 5));
  Executed(2);
  rdc.AddEvent(Mouse(eRdcMouseEvent::RightUp, 5, 5));
  rdc.AddEvent(Mouse(eRdcMouseEvent::Wheel, 5, 5));
  Executed(3);
  rdc.Pause();
  rdc.Stop();
  EXPECT_EQ(robot_->TakeCalls(), Calls{});
}

TEST_F(RdcTest, AButtonHeldByTheRemoteIsReleasedWhenTheManagerStops) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{7, 8});
  rdc.AddEvent(Mouse(eRdcMouseEvent::WheelDown, 7, 8));
  Executed(2);
  rdc.Stop();
  EXPECT_EQ(robot_->TakeCalls(), (Calls{"move 7,8", "release Middle"}));
}

TEST_F(RdcTest, StopDiscardsWhatIsPendingButTheRecordInProgress) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{0, 0});
  HoldWorkerIn(Mouse(eRdcMouseEvent::Move, 0, 0), "move 0,0");
  for (int i = 0; i < 3; ++i) rdc.AddEvent(Key("_F1_"));
  std::thread stopper([&] { rdc.Stop(); });
  // The stop has begun: it pauses first, which empties the list under the lock the worker takes
  // its records with, so nothing of it can run however soon the worker comes back.
  EXPECT_TRUE(WaitUntil([&] { return rdc.IsPause() && rdc.PendingEvents() == 0; }));
  robot_->Open();
  stopper.join();
  EXPECT_EQ(robot_->TakeCalls(), Calls{"move 0,0"});
  EXPECT_EQ(Count("Too much queue"), 0u);
  EXPECT_EQ(Count("Stop RdcManager"), 1u);
}

TEST_F(RdcTest, AReleaseAmongADroppedBacklogStillRuns) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{10, 10});
  rdc.AddEvent(Mouse(eRdcMouseEvent::LeftDown, 10, 10));
  Executed(2);
  HoldWorkerIn(Mouse(eRdcMouseEvent::Move, 10, 10), "move 10,10");
  for (int i = 0; i < 5; ++i) {
    rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 10, 10 + i));
    rdc.AddEvent(Key("_F1_"));
  }
  rdc.AddEvent(Mouse(eRdcMouseEvent::LeftUp, 30, 40));
  rdc.AddEvent(Mouse(eRdcMouseEvent::RightUp, 30, 40));  // never pressed: dropped
  robot_->Open();
  EXPECT_EQ(Executed(3), (Calls{"move 10,10", "move 30,40", "release Left"}));
  EXPECT_EQ(Count("Too much queue Event RDC clear all events"), 1u);
  rdc.Stop();
  EXPECT_EQ(robot_->TakeCalls(), Calls{});  // nothing left to release
}

// Control is taken back while the worker is inside a record and more wait: none of those
// runs, neither then nor after control is given again.
TEST_F(RdcTest, TakingControlBackDropsTheRecordsWaiting) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{0, 0});
  HoldWorkerIn(Mouse(eRdcMouseEvent::Move, 0, 0), "move 0,0");
  rdc.AddEvent(Key("_ESC_"));
  rdc.AddEvent(Mouse(eRdcMouseEvent::LeftDown, 5, 5));
  rdc.AddEvent(Key("x"));
  rdc.Pause();
  EXPECT_EQ(rdc.PendingEvents(), 0u);
  robot_->Open();
  rdc.UnPause();
  rdc.AddEvent(Key("_F3_"));
  EXPECT_EQ(Executed(3), (Calls{"move 0,0", "key+ 114", "key- 114"}));
}

// A take-back that lands while the worker reads the pointer for a record still stops that record.
TEST_F(RdcTest, ATakeBackDuringThePointerReadStopsTheRecordBeingTaken) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{0, 0});
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 0, 0));
  EXPECT_EQ(Executed(1), (Calls{"move 0,0"}));
  screens_->OnPointerRead([&rdc] { rdc.Pause(); });
  rdc.AddEvent(Key("x"));
  ASSERT_TRUE(WaitUntil([&] { return rdc.IsPause(); }));
  screens_->OnPointerRead(nullptr);
  rdc.UnPause();
  rdc.AddEvent(Key("_F3_"));
  EXPECT_EQ(Executed(2), (Calls{"key+ 114", "key- 114"}));
}

// Moves waiting one after the other fold into the newest; the other records keep their place,
// and a move with other modifiers is a move of its own.
TEST_F(RdcTest, ABurstOfMovesGoesStraightToTheNewestPosition) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{0, 0});
  HoldWorkerIn(Mouse(eRdcMouseEvent::Move, 0, 0), "move 0,0");
  for (int i = 1; i <= 3; ++i) rdc.AddEvent(Mouse(eRdcMouseEvent::Move, i, i));
  rdc.AddEvent(Mouse(eRdcMouseEvent::LeftDown, 3, 3));
  for (int i = 4; i <= 6; ++i) rdc.AddEvent(Mouse(eRdcMouseEvent::Move, i, i));
  rdc.AddEvent(Key("_F1_"));
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 7, 7));
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 8, 8, eAltKeyState::Ctrl));
  rdc.AddEvent(Mouse(eRdcMouseEvent::LeftUp, 8, 8));
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 9, 9));
  rdc.AddEvent(Mouse(eRdcMouseEvent::None, 10, 10));  // no action: a move as well
  EXPECT_EQ(rdc.PendingEvents(), 8u);
  robot_->Open();
  EXPECT_EQ(Executed(14), (Calls{"move 0,0", "move 3,3", "move 3,3", "press Left", "move 6,6",
                                 "key+ 112", "key- 112", "move 7,7", "key+ 17", "move 8,8",
                                 "key- 17", "move 8,8", "release Left", "move 10,10"}));
}

// The right half of a two-monitor desktop is shared: the remote pointer never leaves it, and
// the first position beyond it in each handover is logged.
TEST_F(RdcTest, RemotePositionsStayOnTheSharedScreen) {
  robot_->SetDesktop({0, 0, 1920, 1080});
  sharedScreen_ = [] { return ScreenRect{960, 0, 960, 1080}; };
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{960, 300});
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, -500, 300));
  EXPECT_EQ(Executed(1), Calls{"move 960,300"});
  rdc.AddEvent(Mouse(eRdcMouseEvent::LeftDown, 100, 2000));
  EXPECT_EQ(Executed(2), (Calls{"move 960,1079", "press Left"}));
  rdc.AddEvent(Mouse(eRdcMouseEvent::LeftUp, 1919, 0));
  EXPECT_EQ(Executed(2), (Calls{"move 1919,0", "release Left"}));
  EXPECT_EQ(Count("outside the shared screen"), 1u);
  rdc.Pause();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{1919, 0});
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 5000, 0));
  EXPECT_EQ(Executed(1), Calls{"move 1919,0"});
  EXPECT_EQ(Count("outside the shared screen"), 2u);
}

TEST_F(RdcTest, TheReleaseOfAHeldButtonPassesWhileTheSharersMouseIsAway) {
  Rdc& rdc = Manager();
  rdc.UnPause();
  screens_->SetPointer(ScreenPoint{10, 10});
  rdc.AddEvent(Mouse(eRdcMouseEvent::LeftDown, 10, 10));
  Executed(2);
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 10, 10));
  Executed(1);
  screens_->SetPointer(ScreenPoint{800, 800});
  rdc.AddEvent(Mouse(eRdcMouseEvent::Move, 20, 20));
  rdc.AddEvent(Mouse(eRdcMouseEvent::LeftUp, 20, 20));
  EXPECT_EQ(Executed(2), (Calls{"move 20,20", "release Left"}));
}

TEST_F(RdcTest, WithoutInputSynthesisRecordsFailAndTheManagerStillStops) {
  RdcEnvironment environment;
  environment.makeRobot = []() -> std::shared_ptr<IInputSynthesis> {
    throw std::runtime_error("no XTEST here");
  };
  environment.clipboard = std::make_shared<test::FakeClipboard>();
  environment.screens = screens_;
  environment.clock = clock_;
  rdc_ = std::make_shared<Rdc>(environment);
  rdc_->Start();
  rdc_->UnPause();
  screens_->SetPointer(ScreenPoint{0, 0});  // near (-1, -1), where no record ever moved it
  rdc_->AddEvent(Mouse(eRdcMouseEvent::LeftDown, 1, 1));
  rdc_->AddEvent(Key("a"));
  ASSERT_TRUE(WaitUntil([&] { return Count("No input synthesis") == 2; }));
  rdc_->Stop();
  EXPECT_EQ(Count("no XTEST here"), 1u);
  EXPECT_EQ(Count("Stop RdcManager"), 1u);
}

}  // namespace
}  // namespace qln
