#include "ui/GuiThread.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/fakes/CapturedLog.h"
#include "support/fakes/EndOfMainCheck.h"
#include "support/fakes/QtApp.h"

namespace qln::gui {
namespace {

using namespace std::chrono_literals;

class GuiThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { test::QtApp(); }
};

TEST_F(GuiThreadTest, WorkFromOtherThreadsRunsOnTheGuiThreadAndFailuresStayThere) {
  EXPECT_TRUE(IsGuiThread());
  test::CapturedLog log;
  std::atomic<int> ran{0};
  std::atomic<bool> onGui{true};
  std::thread other([&] {
    EXPECT_FALSE(IsGuiThread());
    RunOnGui([] { throw std::runtime_error("broken widget"); });
    RunOnGui([&] {
      onGui = onGui && IsGuiThread();
      ++ran;
    });
  });
  other.join();
  EXPECT_EQ(ran, 0);  // posted, not run by the caller
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return ran == 1; }));
  EXPECT_TRUE(onGui);
  const auto lines = log.LinesWith("broken widget");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("GuiThread ERROR broken widget", 0), 0u) << lines[0];
}

// Whatever the work holds (a window's facade, say) is let go of on the GUI thread, never on the
// thread that posted it, however the two threads happen to take turns.
TEST_F(GuiThreadTest, WhatPostedWorkHoldsIsReleasedOnTheGuiThread) {
  constexpr int kThreads = 8;
  constexpr int kPosts = 50;
  struct Held {
    std::atomic<int>& onGui;
    std::atomic<int>& elsewhere;
    ~Held() { ++(IsGuiThread() ? onGui : elsewhere); }
  };
  std::atomic<int> ran{0};
  std::atomic<int> onGui{0};
  std::atomic<int> elsewhere{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) {
        RunOnGui([held = std::make_shared<Held>(onGui, elsewhere), &ran] { ++ran; });
      }
    });
  }
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return onGui + elsewhere == kThreads * kPosts; }));
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(ran, kThreads * kPosts);
  EXPECT_EQ(elsewhere, 0);
}

TEST_F(GuiThreadTest, AWaitingCallerGoesOnOnceTheWorkHasRun) {
  std::atomic<bool> returned{false};
  int value = 0;
  std::thread caller([&] {
    RunOnGuiAndWait([&] { value = 7; });
    returned = true;
  });
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return returned.load(); }));
  caller.join();
  EXPECT_EQ(value, 7);
}

TEST_F(GuiThreadTest, AWorkerRunsTasksInOrderOffTheGuiThreadAndMayDropItself) {
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> finished;
  auto worker = std::make_unique<OffGuiWorker>("Worker");
  auto* raw = worker.get();
  for (int i = 0; i < 5; ++i) {
    raw->Post([&, i] {
      EXPECT_FALSE(IsGuiThread());
      EXPECT_TRUE(raw->IsWorkerThread());
      if (i == 0) std::this_thread::sleep_for(20ms);  // a slow first task keeps its place
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  EXPECT_FALSE(raw->IsWorkerThread());
  // The last task tears its own worker down: the thread finishes and ends by itself.
  raw->Post([&] {
    worker.reset();
    finished.set_value();
  });
  ASSERT_EQ(finished.get_future().wait_for(30s), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A stop handed to the worker just before the program returns from main still runs to its end.
TEST_F(GuiThreadTest, ATaskOfAWorkerDroppedAsMainReturnsEndsBeforeTheProgram) {
  test::endOfMainCheck.Arm();
  auto worker = std::make_unique<OffGuiWorker>("Worker");
  std::promise<void> started;
  worker->Post([&started] {
    started.set_value();
    std::this_thread::sleep_for(200ms);  // still running when main returns
    test::endOfMainCheck.MarkEnded();
  });
  ASSERT_EQ(started.get_future().wait_for(30s), std::future_status::ready);
  worker.reset();
}

}  // namespace
}  // namespace qln::gui
