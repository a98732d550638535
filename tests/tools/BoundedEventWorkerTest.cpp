// The worker behind the remote-pointer list and the mouse-dispatch queue: items in order, a
// backlog dropped whole with one warning, a throwing handler that costs only its own item, and
// a stop that drops what is left and refuses what comes after.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/fakes/CapturedLog.h"
#include "support/fakes/WaitUntil.h"
#include "tools/BoundedEventWorker.h"

namespace qln {
namespace {

using namespace std::chrono_literals;

constexpr size_t kLimit = 5;

// A handler that records items and can be held inside a delivery.
class Sink {
 public:
  void Handle(int& item) {
    std::unique_lock lock(mutex_);
    inside_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    inside_ = false;
    seen_.push_back(item);
    changed_.notify_all();
    if (item < 0) throw std::runtime_error("bad item");
  }
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
  }
  void WaitUntilInside() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [this] { return inside_; }));
  }
  std::vector<int> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool inside_ = false;
  std::vector<int> seen_;
};

std::shared_ptr<BoundedEventWorker<int>> MakeWorker(Sink& sink) {
  return std::make_shared<BoundedEventWorker<int>>(
      "TestWorker", kLimit, QlnLogger::GetLogger("TestWorker"),
      BoundedEventWorker<int>::Texts{"worker started", "backlog dropped", "worker stopping",
                                     "worker stopped"},
      [&sink](int& item) { sink.Handle(item); });
}

TEST(BoundedEventWorkerTest, DeliversInOrderAndAThrowingItemCostsOnlyItself) {
  test::CapturedLog log;
  Sink sink;
  auto worker = MakeWorker(sink);
  worker->Start();
  for (const int item : {1, -2, 3}) ASSERT_TRUE(worker->Add(item));
  EXPECT_EQ(sink.WaitFor(3), (std::vector<int>{1, -2, 3}));
  worker->Stop();
  worker->Join();
  EXPECT_EQ(log.LinesWith("TestWorker ERROR bad item").size(), 1u);
  EXPECT_EQ(log.LinesWith("TestWorker DEBUG worker started").size(), 1u);
  EXPECT_EQ(log.LinesWith("TestWorker DEBUG worker stopped").size(), 1u);
}

TEST(BoundedEventWorkerTest, ABacklogAtTheLimitIsDroppedWholeWithOneWarning) {
  test::CapturedLog log;
  Sink sink;
  auto worker = MakeWorker(sink);
  sink.Hold(true);
  worker->Start();
  worker->Add(0);
  sink.WaitUntilInside();
  // The limit of items waits behind the delivery under way: stale, all of it goes.
  for (int i = 1; i <= static_cast<int>(kLimit); ++i) worker->Add(i);
  sink.Hold(false);
  EXPECT_EQ(sink.WaitFor(1), std::vector<int>{0});
  test::WaitUntil([&] { return worker->Pending() == 0; }, 10s);
  ASSERT_EQ(worker->Pending(), 0u);
  // One below the limit is kept.
  sink.Hold(true);
  worker->Add(10);
  sink.WaitUntilInside();
  for (int i = 11; i < 11 + static_cast<int>(kLimit) - 1; ++i) worker->Add(i);
  sink.Hold(false);
  EXPECT_EQ(sink.WaitFor(6), (std::vector<int>{0, 10, 11, 12, 13, 14}));
  worker->Stop();
  worker->Join();
  EXPECT_EQ(log.LinesWith("TestWorker WARN backlog dropped").size(), 1u);
}

TEST(BoundedEventWorkerTest, StopDropsWhatWaitsAndRefusesWhatComesLater) {
  test::CapturedLog log;
  Sink sink;
  auto worker = MakeWorker(sink);
  sink.Hold(true);
  worker->Start();
  worker->Add(1);
  sink.WaitUntilInside();
  worker->Add(2);
  worker->Stop();  // never waits for the delivery under way
  EXPECT_FALSE(worker->Add(3));
  sink.Hold(false);
  worker->Join();
  EXPECT_EQ(sink.WaitFor(1), std::vector<int>{1});
  EXPECT_EQ(worker->Pending(), 0u);
  EXPECT_EQ(log.LinesWith("backlog dropped").size(), 0u);  // a stop drops without the warning
  EXPECT_EQ(log.LinesWith("worker stopping").size(), 1u);
}

// Producers on several threads, the worker never waiting longer than needed: every item of a
// burst smaller than the limit arrives, none is lost to a missed wake-up.
TEST(BoundedEventWorkerTest, NoWakeUpIsLost) {
  Sink sink;
  auto worker = MakeWorker(sink);
  worker->Start();
  for (int round = 0; round < 200; ++round) {
    std::thread producer([&] { worker->Add(round); });
    producer.join();
    ASSERT_EQ(sink.WaitFor(static_cast<size_t>(round) + 1).size(), static_cast<size_t>(round) + 1);
  }
  worker->Stop();
  worker->Join();
}

}  // namespace
}  // namespace qln
