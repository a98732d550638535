#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "logger/ThreadName.h"
#include "support/fakes/EndOfMainCheck.h"
#include "support/fakes/FakeTimerService.h"
#include "support/fakes/WaitUntil.h"
#include "tools/ThreadTimerService.h"

namespace qln {
namespace {
using namespace std::chrono_literals;

TEST(ThreadTimerService, OneShotRunsOnItsOwnNamedThreadEvenWhenTheHandleIsDropped) {
  ThreadTimerService service("Probe");
  std::promise<std::string> ran;
  const auto caller = std::this_thread::get_id();
  service.Schedule(1ms, [&] {
    EXPECT_NE(std::this_thread::get_id(), caller);
    ran.set_value(CurrentThreadName());
  });
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get().rfind("Probe-", 0), 0u);
}

TEST(ThreadTimerService, CancelBeforeTheDeadlineMeansNoRun) {
  std::atomic<bool> ran{false};
  {
    ThreadTimerService service;
    auto timer = service.Schedule(10min, [&] { ran = true; });
    timer->Cancel();
    timer->Cancel();
  }  // the destructor joins: the cancelled thread must not sit out its ten minutes
  EXPECT_FALSE(ran);
}

TEST(ThreadTimerService, RepeatingTimerCancelledFromInsideItsRunStops) {
  ThreadTimerService service;
  std::promise<std::shared_ptr<ITimer>> handle;
  std::shared_future<std::shared_ptr<ITimer>> timer = handle.get_future().share();
  std::atomic<int> runs{0};
  std::promise<void> third;
  handle.set_value(service.ScheduleRepeating(1ms, [&] {
    if (++runs == 3) {
      timer.get()->Cancel();
      third.set_value();
    }
  }));
  ASSERT_EQ(third.get_future().wait_for(10s), std::future_status::ready);
  // Twenty periods and more: a run the cancel missed would come by then.
  EXPECT_FALSE(test::WaitUntil([&] { return runs > 3; }, 20ms));
  EXPECT_EQ(runs, 3);
}

TEST(ThreadTimerService, RepeatingFromZeroRunsAtOnceThenWaitsItsPeriod) {
  ThreadTimerService service;
  std::atomic<int> runs{0};
  std::promise<void> first;
  auto timer = service.ScheduleRepeatingFrom(0ms, 10min, [&] {
    if (++runs == 1) first.set_value();
  });
  // Only the first run can come within the test's life: the next is ten minutes away.
  ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
  timer->Cancel();
  EXPECT_EQ(runs, 1);
}

TEST(ThreadTimerService, AFailingTaskDoesNotEndTheProcess) {
  ThreadTimerService service;
  std::promise<void> after;
  service.Schedule(1ms, [] { throw std::runtime_error("task failure"); });
  service.Schedule(5ms, [&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
}

// The service goes while a run is in progress, and that run arms another timer: the late timer
// is refused (it never runs) and no thread outlives the service unjoined.
TEST(ThreadTimerService, ATimerArmedByARunWhileTheServiceGoesNeverRuns) {
  auto service = std::make_unique<ThreadTimerService>();
  ITimerService& timers = *service;
  std::promise<void> running;
  std::atomic<bool> armed{false};
  std::atomic<bool> lateRan{false};
  service->Schedule(0ms, [&] {
    running.set_value();
    // Long enough for the destructor to be waiting for this run.
    std::this_thread::sleep_for(200ms);
    timers.Schedule(1min, [&] { lateRan = true; });
    armed = true;
  });
  running.get_future().wait();
  service.reset();
  EXPECT_TRUE(armed);
  EXPECT_FALSE(lateRan);
}

// A task may hold the last owner of its service (a bridge that its own poll keeps alive): the
// service then goes on its own timer thread, which cannot wait for itself; the other timers are
// still cancelled and waited for.
TEST(ThreadTimerService, TheLastOwnerLettingGoInsideARunEndsTheServiceCleanly) {
  auto owner = std::make_shared<std::shared_ptr<ThreadTimerService>>(
      std::make_shared<ThreadTimerService>());
  std::atomic<bool> otherRan{false};
  (*owner)->Schedule(10min, [&] { otherRan = true; });
  std::promise<void> go;
  std::promise<void> gone;
  (*owner)->Schedule(0ms, [owner, go = go.get_future().share(), &gone] {
    go.wait();
    owner->reset();  // the service's last owner
    gone.set_value();
  });
  go.set_value();
  auto done = gone.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(otherRan);
}

// The run that drops its own service goes on after the test, and so after main, has returned:
// the program's end still waits for it.
TEST(ThreadTimerService, ARunThatDropsItsOwnServiceEndsBeforeTheProgram) {
  test::endOfMainCheck.Arm();
  auto owner = std::make_shared<std::shared_ptr<ThreadTimerService>>(
      std::make_shared<ThreadTimerService>());
  std::promise<void> gone;
  (*owner)->Schedule(0ms, [owner, &gone] {
    owner->reset();
    gone.set_value();
    std::this_thread::sleep_for(200ms);  // still running when main returns
    test::endOfMainCheck.MarkEnded();
  });
  ASSERT_EQ(gone.get_future().wait_for(10s), std::future_status::ready);
}

TEST(FakeTimerService, RunsDueTasksInDeadlineOrderAtTheirBoundaries) {
  test::FakeTimerService timers;
  std::vector<std::string> log;
  timers.Schedule(100ms, [&] { log.push_back("b@" + std::to_string(timers.Elapsed().count())); });
  timers.Schedule(50ms, [&] {
    log.push_back("a@" + std::to_string(timers.Elapsed().count()));
    timers.Schedule(10ms, [&] { log.push_back("c@" + std::to_string(timers.Elapsed().count())); });
  });
  auto cancelled = timers.Schedule(70ms, [&] { log.push_back("never"); });
  cancelled->Cancel();
  timers.Advance(59ms);
  EXPECT_EQ(log, (std::vector<std::string>{"a@50"}));
  timers.Advance(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"a@50", "c@60"}));
  EXPECT_EQ(timers.Pending(), 1u);
  EXPECT_EQ(timers.NextDue(), 40ms);
  timers.Advance(40ms);
  EXPECT_EQ(log, (std::vector<std::string>{"a@50", "c@60", "b@100"}));
}

TEST(FakeTimerService, RepeatingTaskRunsEveryPeriodUntilCancelled) {
  test::FakeTimerService timers;
  int runs = 0;
  std::shared_ptr<ITimer> timer;
  timer = timers.ScheduleRepeating(10ms, [&] {
    if (++runs == 4) timer->Cancel();
  });
  timers.Advance(1s);
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(timers.Pending(), 0u);
}

TEST(FakeTimerService, RepeatingFromZeroRunsWhenTimeIsNextAdvanced) {
  test::FakeTimerService timers;
  std::vector<int64_t> at;
  timers.ScheduleRepeatingFrom(0ms, 250ms, [&] { at.push_back(timers.Elapsed().count()); });
  EXPECT_TRUE(at.empty());
  timers.Advance(0ms);
  timers.Advance(500ms);
  EXPECT_EQ(at, (std::vector<int64_t>{0, 250, 500}));
}

}  // namespace
}  // namespace qln
