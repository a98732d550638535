// The sharer's own input on fake screens and a fake hook: which pointer samples become moves,
// how the hook's numbers become the server's values, pause, the hook's registration states
// (also when a stop races a registration), and a dispatch thread that survives its listener.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureGeometry.h"
#include "capture/CaptureNative.h"
#include "support/fakes/CapturedLog.h"
#include "support/fakes/FakeGlobalScreen.h"
#include "support/fakes/FakeScreens.h"
#include "support/fakes/FakeTime.h"
#include "support/fakes/LineRecorder.h"
#include "support/fakes/WaitUntil.h"
#include "tools/Waiter.h"

namespace qln {
namespace {

using namespace std::chrono_literals;
using test::FakeGlobalScreen;
using test::FakeScreens;

// The orchestrator's side, as text lines; it can throw on a press.
class MouseRecorder final : public ICaptureMouseListener {
 public:
  void OnEscapePress(const NativeEscapePressEvent&) override { Add("escape"); }
  void OnMouseMoved(const NativeMouseMoveEvent& e) override { Add("move " + Xy(e)); }
  void OnMousePressed(const NativeMousePressEvent& e) override {
    Add("press " + Xy(e) + " " + std::to_string(static_cast<int>(e.Button())));
    if (throwOnPress) throw std::runtime_error("listener fault");
  }
  void OnMouseWheelMoved(const NativeMouseWheelEvents& e) override {
    Add("wheel " + Xy(e) + " " + std::to_string(static_cast<int>(e.WheelDirection())));
  }
  std::vector<std::string> WaitFor(size_t count, std::chrono::milliseconds limit = 10s) {
    return lines_.WaitFor(count, limit);
  }
  std::vector<std::string> Take() { return lines_.Take(); }
  std::atomic<bool> throwOnPress{false};

 private:
  static std::string Xy(const NativeMouseEvent& e) {
    return std::to_string(static_cast<int>(e.X())) + "," + std::to_string(static_cast<int>(e.Y()));
  }
  void Add(std::string line) { lines_.Add(std::move(line)); }
  test::LineRecorder lines_;
};

// Real waits that show where the polling thread is: it has parked once it waits for a notify.
class ParkWatchingWaiter final : public IWaiter {
 public:
  bool WaitForNotify(std::chrono::milliseconds limit) override {
    ++parks_;
    return waiter_.WaitForNotify(limit);
  }
  void Sleep(std::chrono::milliseconds duration) override { waiter_.Sleep(duration); }
  void Notify() override { waiter_.Notify(); }
  void Close() override { waiter_.Close(); }
  size_t Parks() const { return parks_; }

 private:
  Waiter waiter_;
  std::atomic<size_t> parks_{0};
};

class CaptureNativeTest : public ::testing::Test {
 protected:
  // The captured screen: 200 x 100 at (100, 50).
  void SetUp() override {
    geometry_->x = 100;
    geometry_->y = 50;
    geometry_->width = 200;
    geometry_->height = 100;
  }
  void TearDown() override {
    if (native_) {
      native_->Stop();
      native_->WaitForHookIdle();
      native_->Join();
    }
  }

  CaptureNative& Make(bool isMac = false, bool fakeWaits = true) {
    CaptureNative::Environment env;
    env.screens = screens_;
    env.geometry = geometry_;
    env.hook = hook_;
    env.clock = clock_;
    if (fakeWaits) {
      env.waiter = waiter_;
    } else {
      env.waiter = realWaiter_;
    }
    env.isMac = isMac;
    native_ = CaptureNative::Create(recorder_, env);
    return *native_;
  }

  std::shared_ptr<CaptureGeometry> geometry_ = std::make_shared<CaptureGeometry>();
  std::shared_ptr<FakeScreens> screens_ =
      std::make_shared<FakeScreens>(std::vector<ScreenInfo>{FakeScreens::Screen("s", 0, 0, 400, 300)});
  std::shared_ptr<FakeGlobalScreen> hook_ = std::make_shared<FakeGlobalScreen>();
  std::shared_ptr<test::FakeClock> clock_ = std::make_shared<test::FakeClock>();
  std::shared_ptr<test::FakeWaiter> waiter_ = std::make_shared<test::FakeWaiter>(clock_);
  std::shared_ptr<ParkWatchingWaiter> realWaiter_ = std::make_shared<ParkWatchingWaiter>();
  MouseRecorder recorder_;
  std::shared_ptr<CaptureNative> native_;
};

TEST_F(CaptureNativeTest, PointerSamplesBecomeMovesOnlyInsideTheScreenAndWhenMoved) {
  auto& native = Make();
  struct Sample {
    std::optional<ScreenPoint> pointer;  // nullopt: the position cannot be read
    const char* move;                    // what reaches the listener, or nullptr
  };
  const std::vector<Sample> samples = {
      {ScreenPoint{0, 0}, nullptr},          // outside, and where the last sample starts
      {ScreenPoint{150, 60}, "move 50,10"},  // first sample inside
      {ScreenPoint{150, 60}, nullptr},       // at rest: reported once
      {ScreenPoint{300, 150}, "move 200,100"},  // right and bottom edges count as inside
      {ScreenPoint{301, 150}, nullptr},
      {ScreenPoint{99, 60}, nullptr},
      {std::nullopt, nullptr},               // logged, polling goes on
      {ScreenPoint{100, 50}, "move 0,0"},    // left and top edges
  };
  test::CapturedLog log;
  std::vector<std::string> expected;
  for (const auto& sample : samples) {
    screens_->SetPointer(sample.pointer);
    native.RunCycle();
    if (sample.move) expected.push_back(sample.move);
    EXPECT_EQ(recorder_.WaitFor(expected.size(), 2s), expected);
  }
  EXPECT_EQ(log.LinesWith("CaptureNative ERROR no pointer").size(), 1u);
  // Each cycle sleeps out the rest of its 100 ms.
  for (const auto& call : waiter_->TakeCalls()) {
    EXPECT_TRUE(call.sleep);
    EXPECT_EQ(call.duration, 100ms);
  }
}

TEST_F(CaptureNativeTest, FirstSampleAtTheDesktopOriginIsNoMove) {
  geometry_->x = 0;
  geometry_->y = 0;
  auto& native = Make();
  screens_->SetPointer(ScreenPoint{0, 0});
  native.RunCycle();
  screens_->SetPointer(ScreenPoint{1, 0});
  native.RunCycle();
  EXPECT_EQ(recorder_.WaitFor(1), std::vector<std::string>{"move 1,0"});
}

TEST_F(CaptureNativeTest, TheHooksNumbersBecomeTheServersValues) {
  Make();
  struct Report {
    std::function<void(FakeGlobalScreen&)> act;
    const char* expected;  // nullptr: nothing is reported
  };
  // Buttons: 1 left, 2 right, 3 middle; wheel: 1 up, 2 down (values of the events).
  const std::vector<Report> table = {
      {[](auto& h) { h.Press(150, 60, NativeButton::kLeft); }, "press 50,10 1"},
      {[](auto& h) { h.Press(150, 60, NativeButton::kRight); }, "press 50,10 2"},
      {[](auto& h) { h.Press(150, 60, NativeButton::kMiddle); }, "press 50,10 3"},
      {[](auto& h) { h.Press(150, 60, 4); }, "press 50,10 1"},  // further buttons: left
      {[](auto& h) { h.Press(150, 60, 5); }, "press 50,10 1"},
      // A press anywhere on the desktop is reported, relative to the captured screen.
      {[](auto& h) { h.Press(10, 400, NativeButton::kLeft); }, "press -90,350 1"},
      {[](auto& h) { h.Wheel(150, 60, -1); }, "wheel 50,10 1"},
      {[](auto& h) { h.Wheel(150, 60, 1); }, "wheel 50,10 2"},
      {[](auto& h) { h.Wheel(150, 60, 2); }, "wheel 50,10 1"},
      {[](auto& h) { h.Wheel(150, 60, -2); }, "wheel 50,10 1"},
      {[](auto& h) { h.Wheel(150, 60, 0); }, "wheel 50,10 1"},
      {[](auto& h) { h.Wheel(300, 150, 1); }, "wheel 200,100 2"},
      {[](auto& h) { h.Wheel(301, 60, 1); }, nullptr},  // the wheel only inside the screen
      {[](auto& h) { h.Release(NativeKey::Escape); }, "escape"},
      {[](auto& h) { h.Release(NativeKey::Other); }, nullptr},
  };
  native_->registerNativeListener();
  native_->WaitForHookIdle();
  ASSERT_TRUE(native_->IsRegistered());
  std::vector<std::string> expected;
  for (const auto& report : table) {
    report.act(*hook_);
    if (report.expected) expected.push_back(report.expected);
  }
  EXPECT_EQ(recorder_.WaitFor(expected.size()), expected);
}

TEST_F(CaptureNativeTest, PauseMutesTheHookAndParksPollingUntilUnPauseOrStop) {
  Make(false, /*fakeWaits=*/false);
  screens_->SetPointer(ScreenPoint{150, 60});
  std::thread polling([native = native_] { native->run(); });
  EXPECT_EQ(recorder_.WaitFor(1), std::vector<std::string>{"move 50,10"});
  native_->WaitForHookIdle();
  ASSERT_TRUE(native_->IsRegistered());

  native_->Pause();
  // Parked: a sample under way has finished, and polling waits for the resume.
  ASSERT_TRUE(test::WaitUntil([&] { return realWaiter_->Parks() > 0; }, 10s));
  recorder_.Take();
  const size_t reads = screens_->PointerReads();
  screens_->SetPointer(ScreenPoint{160, 70});
  hook_->Press(150, 60, NativeButton::kLeft);
  hook_->Wheel(150, 60, 1);
  hook_->Release(NativeKey::Escape);
  EXPECT_FALSE(test::WaitUntil([&] { return screens_->PointerReads() > reads; }, 300ms));
  EXPECT_TRUE(recorder_.Take().empty());
  EXPECT_TRUE(native_->IsRegistered());  // paused, not unregistered

  // The events go through one queue in order: a paused report that had been queued would come
  // before the resumed move.
  native_->UnPause();
  EXPECT_EQ(recorder_.WaitFor(1), std::vector<std::string>{"move 60,20"});

  native_->Pause();
  native_->Stop();  // a parked thread ends too
  polling.join();
  native_->WaitForHookIdle();
  EXPECT_FALSE(native_->IsRegistered());
  EXPECT_FALSE(hook_->isNativeHookRegistered(*native_));
}

TEST_F(CaptureNativeTest, RegistrationStates) {
  test::CapturedLog log;
  // macOS: only a forced registration (the first handover) registers.
  auto& mac = Make(/*isMac=*/true);
  mac.registerNativeListener();
  mac.WaitForHookIdle();
  EXPECT_FALSE(mac.IsRegistered());
  EXPECT_EQ(hook_->LoadLibCalls(), 0);
  mac.registerNativeListener(true);
  mac.WaitForHookIdle();
  EXPECT_TRUE(mac.IsRegistered());
  mac.registerNativeListener(true);  // registered already: nothing more
  mac.WaitForHookIdle();
  EXPECT_EQ(hook_->LoadLibCalls(), 1);
  const auto registering = log.LinesWith("registerNativeHook");
  EXPECT_EQ(registering, (std::vector<std::string>{"CaptureNative DEBUG Try registerNativeHook",
                                                   "CaptureNative DEBUG Success registerNativeHook"}));

  mac.Stop();
  mac.WaitForHookIdle();
  EXPECT_FALSE(mac.IsRegistered());
  EXPECT_FALSE(hook_->IsHookRunning());
  EXPECT_EQ(log.LinesWith("CaptureNative DEBUG Try unregisterNativeHook").size(), 1u);
  EXPECT_EQ(log.LinesWith("CaptureNative DEBUG Success unregisterNativeHook").size(), 1u);
  mac.registerNativeListener(true);  // a stopped object never registers again
  mac.WaitForHookIdle();
  EXPECT_FALSE(mac.IsRegistered());
}

TEST_F(CaptureNativeTest, AFailedRegistrationIsLoggedAndALaterCallTriesAgain) {
  test::CapturedLog log;
  auto& native = Make();
  hook_->FailLoadLib("The X server has no RECORD extension");
  native.registerNativeListener();
  native.WaitForHookIdle();
  EXPECT_FALSE(native.IsRegistered());
  EXPECT_EQ(log.LinesWith("CaptureNative ERROR The X server has no RECORD extension").size(), 1u);
  EXPECT_EQ(log.LinesWith("Success registerNativeHook").size(), 0u);

  hook_->FailLoadLib(std::nullopt);
  hook_->FailStart(true);
  native.registerNativeListener();
  native.WaitForHookIdle();
  EXPECT_FALSE(native.IsRegistered());
  EXPECT_EQ(log.LinesWith("CaptureNative ERROR hook refused by the test").size(), 1u);

  hook_->FailStart(false);
  native.registerNativeListener();
  native.WaitForHookIdle();
  EXPECT_TRUE(native.IsRegistered());
  // Polling goes on whatever the hook did.
  screens_->SetPointer(ScreenPoint{150, 60});
  native.RunCycle();
  EXPECT_EQ(recorder_.WaitFor(1), std::vector<std::string>{"move 50,10"});
}

// A hook that fails with something other than a std::exception: the registration and
// unregistration threads log it and end; nothing takes the process down.
TEST_F(CaptureNativeTest, AHookFailingWithAnythingIsLogged) {
  class OddlyFailingHook final : public IGlobalScreen {
   public:
    void LoadLib() override { throw 42; }
    void registerNativeHook(const std::shared_ptr<INativeInputListener>&) override { throw 42; }
    void unregisterNativeHook(const INativeInputListener&) override { throw 42; }
    bool isNativeHookRegistered(const INativeInputListener&) override { throw 42; }
  };
  test::CapturedLog log;
  CaptureNative::Environment env;
  env.screens = screens_;
  env.geometry = geometry_;
  env.hook = std::make_shared<OddlyFailingHook>();
  env.clock = clock_;
  env.waiter = waiter_;
  native_ = CaptureNative::Create(recorder_, env);
  native_->registerNativeListener();
  native_->WaitForHookIdle();
  EXPECT_FALSE(native_->IsRegistered());
  EXPECT_EQ(log.LinesWith("CaptureNative ERROR").size(), 1u);
  EXPECT_EQ(log.LinesWith("Success registerNativeHook").size(), 0u);
}

// A stop while the registration thread is still at work: the registration finishes (or never
// starts) and is undone; the object never stays registered.
TEST_F(CaptureNativeTest, AStopRacingTheRegistrationNeverLeavesItRegistered) {
  for (const bool stopFirst : {false, true}) {
    SCOPED_TRACE(stopFirst);
    auto& native = Make();
    hook_->HoldLoadLib(true);
    native.registerNativeListener();
    native.registerNativeListener();  // while the first is under way: no second listener
    if (stopFirst) {
      native.Stop();
      hook_->HoldLoadLib(false);
    } else {
      hook_->HoldLoadLib(false);
      native.Stop();
    }
    native.WaitForHookIdle();
    EXPECT_FALSE(native.IsRegistered());
    EXPECT_FALSE(hook_->isNativeHookRegistered(native));
    EXPECT_FALSE(hook_->IsHookRunning());
    EXPECT_LE(hook_->LoadLibCalls(), 1);
    native.Join();
    native_.reset();
    hook_ = std::make_shared<FakeGlobalScreen>();
  }
}

// A restarted sharing registers while the old one unregisters: the new one keeps the hook.
TEST_F(CaptureNativeTest, AnOldSharingsUnregistrationLeavesTheNewOneRegistered) {
  auto& old = Make();
  old.registerNativeListener();
  old.WaitForHookIdle();
  MouseRecorder newRecorder;
  CaptureNative::Environment env;
  env.screens = screens_;
  env.geometry = geometry_;
  env.hook = hook_;
  env.clock = clock_;
  env.waiter = waiter_;
  auto fresh = CaptureNative::Create(newRecorder, env);
  fresh->registerNativeListener();
  old.Stop();
  old.WaitForHookIdle();
  fresh->WaitForHookIdle();
  ASSERT_TRUE(fresh->IsRegistered());
  hook_->Release(NativeKey::Escape);
  EXPECT_EQ(newRecorder.WaitFor(1), std::vector<std::string>{"escape"});
  fresh->Stop();
  fresh->WaitForHookIdle();
  fresh->Join();
  EXPECT_FALSE(hook_->IsHookRunning());
}

// A listener that throws is logged and the next report still arrives: an Escape after a faulty
// press is not lost.
TEST_F(CaptureNativeTest, AFaultyListenerCostsOnlyItsOwnReport) {
  test::CapturedLog log;
  Make();
  native_->registerNativeListener();
  native_->WaitForHookIdle();
  recorder_.throwOnPress = true;
  hook_->Press(150, 60, NativeButton::kLeft);
  hook_->Release(NativeKey::Escape);
  EXPECT_EQ(recorder_.WaitFor(2), (std::vector<std::string>{"press 50,10 1", "escape"}));
  EXPECT_EQ(log.LinesWith("mouseEventDispatcher ERROR listener fault").size(), 1u);
}

TEST_F(CaptureNativeTest, StopEndsTheDispatcherAndLaterReportsGoNowhere) {
  test::CapturedLog log;
  Make();
  native_->registerNativeListener();
  native_->WaitForHookIdle();
  native_->Stop();
  native_->Join();
  hook_->Release(NativeKey::Escape);  // a report that was under way when the hook let go
  native_->RunCycle();
  EXPECT_TRUE(recorder_.Take().empty());

  for (const char* line : {"CaptureNative DEBUG Stop CaptureNative",
                           "mouseEventDispatcher DEBUG Stop mouseEventDispatcher",
                           "mouseEventDispatcher DEBUG Success mouseEventDispatcher stopped"}) {
    EXPECT_EQ(log.LinesWith(line).size(), 1u) << line;
  }
}

}  // namespace
}  // namespace qln
