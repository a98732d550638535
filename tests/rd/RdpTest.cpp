// The laser-pointer manager on fake windows: where the dot goes, when it is shown, pause and
// stop against a show under way, the window rebuilt at every grab on Linux, and the dot picture.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "rd/Rdp.h"
#include "support/fakes/CapturedLog.h"
#include "support/fakes/FakePointerWindows.h"
#include "support/fakes/TestEnv.h"
#include "support/fakes/WaitUntil.h"

namespace qln {
namespace {

using namespace std::chrono_literals;
using test::FakePointerWindows;
using Journal = std::vector<std::string>;

std::shared_ptr<const RdpEvent> Position(int x, int y) {
  auto event = std::make_shared<RdpEvent>();
  event->setX(x);
  event->setY(y);
  return event;
}

// A picture the tests can recognise: an opaque red centre, a half-transparent rest.
std::string WriteDot(const test::TempDir& dir) {
  QImage image(19, 19, QImage::Format_ARGB32);
  image.fill(qRgba(255, 0, 0, 128));
  image.setPixel(9, 9, qRgba(230, 0, 0, 255));
  const std::string path = (dir / "dot.png").string();
  EXPECT_TRUE(image.save(QString::fromStdString(path)));
  return path;
}

class RdpTest : public ::testing::Test {
 protected:
  void Make(bool destroyOnHide, std::function<ScreenRect()> sharedScreen = {}) {
    rdp_ = std::make_unique<Rdp>(
        std::make_unique<RdpPointer>(windows_, destroyOnHide, WriteDot(dir_)),
        std::move(sharedScreen));
    rdp_->Start();
  }
  // What the capture thread does around one grab.
  void Grab() {
    rdp_->HidePointer();
    rdp_->ShowPointer();
  }
  // The worker stores positions on its own thread.
  void WaitForStored(int x, int y) {
    const auto& p = rdp_->Pointer();
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          return p.FirstSetLocationReceive() && p.CurrentX() == x - 9 && p.CurrentY() == y - 9;
        },
        10s))
        << "position " << x << "," << y << " never stored";
  }

  test::TempDir dir_;
  std::shared_ptr<FakePointerWindows> windows_ = std::make_shared<FakePointerWindows>();
  std::unique_ptr<Rdp> rdp_;
};

// The offset and pause rules, one step after the other: each step's window operations.
TEST_F(RdpTest, OffsetAndPauseRules) {
  Make(/*destroyOnHide=*/false);
  EXPECT_EQ(windows_->TakeJournal(), Journal{"create 1"});  // built hidden, at once
  EXPECT_TRUE(rdp_->IsPause());

  struct Step {
    const char* what;
    std::function<void()> act;
    Journal expected;
  };
  const std::vector<Step> steps = {
      {"a grab while paused", [&] { Grab(); }, {}},
      {"a position while paused is dropped",
       [&] {
         rdp_->AddEvent(Position(500, 300));
         Grab();
       },
       {}},
      {"granted, before the first position", [&] {
         rdp_->UnPause();
         Grab();
       },
       {}},
      {"the first position: shown with its centre on it",
       [&] {
         rdp_->AddEvent(Position(500, 300));
         WaitForStored(500, 300);
         Grab();
       },
       {"move 1 491,291", "show 1"}},
      {"every grab hides first", [&] { Grab(); }, {"hide 1", "move 1 491,291", "show 1"}},
      {"the desktop's corner",
       [&] {
         rdp_->AddEvent(Position(0, 0));
         WaitForStored(0, 0);
         Grab();
       },
       {"hide 1", "move 1 -9,-9", "show 1"}},
      {"a pause hides at once", [&] { rdp_->Pause(); }, {"hide 1"}},
      // The orchestrator no longer calls while paused, but a grab that checked just before
      // the pause may still come: it must not show the dot again.
      {"a grab racing the pause", [&] { Grab(); }, {}},
      {"granted again: nothing until a new position",
       [&] {
         rdp_->UnPause();
         Grab();
       },
       {}},
      {"the new grant's first position",
       [&] {
         rdp_->AddEvent(Position(10, 20));
         WaitForStored(10, 20);
         Grab();
       },
       {"move 1 1,11", "show 1"}},
      {"stop", [&] { rdp_->Stop(); }, {"hide 1", "destroy 1"}},
      {"a grab after the stop builds nothing", [&] { Grab(); }, {}},
      {"a second stop", [&] { rdp_->Stop(); }, {}},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(windows_->TakeJournal(), step.expected) << step.what;
  }
  EXPECT_EQ(windows_->WindowsAlive(), 0);
}

// The right half of a two-monitor desktop is shared: the dot never leaves it, and the first
// position beyond it in each handover is logged.
TEST_F(RdpTest, TheDotStaysOnTheSharedScreen) {
  test::CapturedLog log;
  Make(/*destroyOnHide=*/false, [] { return ScreenRect{960, 0, 960, 1080}; });
  rdp_->UnPause();
  struct Row {
    ScreenPoint sent;
    ScreenPoint kept;
  };
  for (const Row& row : {Row{{-500, 300}, {960, 300}}, Row{{5000, 2000}, {1919, 1079}},
                         Row{{1000, 500}, {1000, 500}}}) {
    rdp_->AddEvent(Position(row.sent.x, row.sent.y));
    WaitForStored(row.kept.x, row.kept.y);
  }
  EXPECT_EQ(log.LinesWith("outside the shared screen").size(), 1u);
  rdp_->Pause();
  rdp_->UnPause();
  rdp_->AddEvent(Position(0, 0));
  WaitForStored(960, 0);
  EXPECT_EQ(log.LinesWith("outside the shared screen").size(), 2u);
}

TEST_F(RdpTest, OnLinuxEveryHideDestroysAndEveryShowBuildsAgain) {
  Make(/*destroyOnHide=*/true);
  rdp_->UnPause();
  rdp_->AddEvent(Position(500, 300));
  WaitForStored(500, 300);
  Grab();
  Grab();
  EXPECT_EQ(windows_->TakeJournal(),
            (Journal{"create 1", "destroy 1", "create 2", "move 2 491,291", "show 2", "hide 2",
                     "destroy 2", "create 3", "move 3 491,291", "show 3"}));
  rdp_->Pause();
  EXPECT_EQ(windows_->TakeJournal(), (Journal{"hide 3", "destroy 3"}));
  EXPECT_EQ(windows_->WindowsAlive(), 0);
}

// A pause or a stop that arrives while a show is under way waits for it and then hides: the dot
// is never left on the screen (and in every later frame).
TEST_F(RdpTest, APauseOrStopDuringAShowLeavesTheDotOff) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "pause");
    windows_ = std::make_shared<FakePointerWindows>();
    Make(/*destroyOnHide=*/false);
    rdp_->UnPause();
    rdp_->AddEvent(Position(100, 100));
    WaitForStored(100, 100);
    windows_->HoldShow(true);
    std::thread capture([&] { rdp_->ShowPointer(); });
    windows_->WaitForHeldShow();
    std::thread taker([&] { stop ? rdp_->Stop() : rdp_->Pause(); });
    // The taker has begun: it sets the flag before it waits for the show to end.
    EXPECT_TRUE(test::WaitUntil([&] { return rdp_->IsPause(); }, 10s));
    windows_->HoldShow(false);
    capture.join();
    taker.join();
    EXPECT_TRUE(windows_->Visible().empty());
    rdp_->ShowPointer();  // the next grab
    EXPECT_TRUE(windows_->Visible().empty());
    EXPECT_EQ(windows_->WindowsAlive(), stop ? 0 : 1);
    rdp_.reset();
  }
}

TEST_F(RdpTest, AWindowThatCannotBeBuiltIsLoggedAndTriedAgain) {
  test::CapturedLog log;
  windows_->FailCreate(true);
  Make(/*destroyOnHide=*/true);
  rdp_->UnPause();
  rdp_->AddEvent(Position(50, 50));
  WaitForStored(50, 50);
  Grab();
  EXPECT_EQ(log.LinesWith("RdpPointer ERROR no display").size(), 1u);
  EXPECT_EQ(log.LinesWith("Rdp ERROR no display").size(), 1u);
  windows_->FailCreate(false);
  Grab();
  EXPECT_EQ(windows_->Visible(), std::vector<int>{1});
}

// The server's coordinates are clamped to the integer range; the dot's corner stays at its end.
TEST_F(RdpTest, APositionAtTheEndOfTheRangeDoesNotWrap) {
  RdpPointer dot(windows_, false, WriteDot(dir_));
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  dot.SetPosition(kMin, kMax);
  EXPECT_EQ(dot.CurrentX(), kMin);
  EXPECT_EQ(dot.CurrentY(), kMax - 9);
  dot.SetPosition(kMin + 9, kMin + 3);
  EXPECT_EQ(dot.CurrentX(), kMin);
  EXPECT_EQ(dot.CurrentY(), kMin);
}

TEST_F(RdpTest, TheDotIsThePicturesPixelsAndAMissingPictureGivesAPlainSquare) {
  test::CapturedLog log;
  RdpPointer dot(windows_, false, WriteDot(dir_));
  RdpPointer missing(windows_, false, (dir_ / "missing.png").string());
  RdpPointer program(windows_, false);  // the program's own dot
  const auto images = windows_->Images();
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].width, 19);
  EXPECT_EQ(images[0].height, 19);
  EXPECT_EQ(images[0].pixels[9 * 19 + 9], 0xffe60000u);
  EXPECT_EQ(images[0].pixels[0], 0x80ff0000u);
  EXPECT_EQ(images[1].width, 19);
  EXPECT_EQ(images[1].pixels[0] >> 24, 0xffu);
  EXPECT_EQ(log.LinesWith("RdpPointer ERROR Cannot read the image").size(), 1u);
  // A red dot on a transparent square.
  const ArgbImage& own = images[2];
  ASSERT_EQ(own.width, 19);
  ASSERT_EQ(own.height, 19);
  const uint32_t centre = own.pixels[9 * 19 + 9];
  EXPECT_EQ(centre >> 24, 0xffu);
  EXPECT_GT((centre >> 16) & 0xff, 0xc0u);
  EXPECT_EQ(centre & 0xffff, 0u);
  EXPECT_EQ(own.pixels[0] >> 24, 0u);
}

}  // namespace
}  // namespace qln
