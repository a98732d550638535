#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/FakeTimerService.h"
#include "tools/ThreadName.h"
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
  std::this_thread::sleep_for(20ms);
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

// The task that lets go of the last hold on its service ends the service from the service's own
// thread: that thread cannot wait for itself.
TEST(ThreadTimerService, ATaskMayDropTheLastHoldOnItsService) {
  auto timers = std::make_shared<ThreadTimerService>("Last");
  auto hold = std::make_shared<std::shared_ptr<ThreadTimerService>>(timers);
  std::promise<void> released;
  auto dropped = std::make_shared<std::promise<void>>();
  timers->Schedule(1ms, [hold, wait = released.get_future().share(), dropped] {
    wait.wait();   // the test's own hold is gone by now
    hold->reset();  // the last one: the service ends on this thread
    dropped->set_value();
  });
  timers.reset();
  released.set_value();
  EXPECT_EQ(dropped->get_future().wait_for(10s), std::future_status::ready);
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
