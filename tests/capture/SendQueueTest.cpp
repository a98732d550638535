// The send queue driven cycle by cycle: one frame in flight, the congestion rule, the release
// with a key frame, the rate steps and the once-per-pause report.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/FakeCaptureListener.h"
#include "capture/captureEventDispatcher.h"
#include "support/fakes/FakeTime.h"
#include "support/fakes/WaitUntil.h"

namespace qln {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

CaptureEvent Frame(int64_t bytes, int64_t timestamp = 1, bool key = false) {
  return CaptureEvent{FrameSV2(std::vector<uint8_t>(static_cast<size_t>(bytes), 0x26), key),
                      timestamp};
}

class SendQueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::shared_ptr<test::FakeWaiter> waiter = std::make_shared<test::FakeWaiter>(clock);
  std::shared_ptr<CaptureShared> shared = std::make_shared<CaptureShared>();
  test::FakeCaptureListener listener;
  std::shared_ptr<captureEventDispatcher> queue =
      std::make_shared<captureEventDispatcher>(listener, shared, waiter);
};

TEST_F(SendQueueTest, DeliversOldestFirstOnlyWhileNothingIsPending) {
  shared->MaxKbInqueue = 100;
  queue->AddEvents(Frame(10, 1));
  queue->AddEvents(Frame(20, 2));
  listener.pending = 1;
  for (int i = 0; i < 5; ++i) queue->RunCycle();
  EXPECT_EQ(listener.FrameCount(), 0u);
  for (const auto& call : waiter->TakeCalls()) EXPECT_EQ(call.duration, 50ms);

  listener.pending = 0;
  queue->RunCycle();
  queue->RunCycle();
  const auto frames = listener.TakeFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].timestamp, 1);
  EXPECT_EQ(frames[1].timestamp, 2);
  EXPECT_TRUE(queue->queueIsEmpty());
}

TEST_F(SendQueueTest, CongestionStartsOneKilobyteAboveTheThreshold) {
  struct Case {
    int maxKb;
    std::vector<int64_t> frameBytes;
    bool dropped;
  };
  const Case cases[] = {
      {3, {1024, 2048}, false},        // exactly the threshold
      {3, {1024, 2048, 1024}, true},   // one KB more
      {3, {1023, 1023, 1023, 1023, 1023}, false},  // frames under 1 KB weigh nothing
      {0, {1023}, false},
      {0, {1024}, true},               // no key frame mean yet: any whole KB is too much
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frameBytes.size());
    auto shared = std::make_shared<CaptureShared>();
    shared->MaxKbInqueue = c.maxKb;
    auto queue = std::make_shared<captureEventDispatcher>(listener, shared, waiter);
    for (int64_t bytes : c.frameBytes) queue->AddEvents(Frame(bytes));
    listener.pending = 1;
    queue->RunCycle();
    EXPECT_EQ(queue->queueIsEmpty(), c.dropped);
    EXPECT_EQ(shared->waitForNotify.load(), c.dropped);
  }
}

TEST_F(SendQueueTest, TinyFramesPilingUpBehindAStuckConnectionAreCongestionToo) {
  shared->MaxKbInqueue = 100;
  listener.pending = 1;  // the connection never takes a frame
  for (size_t i = 0; i < captureEventDispatcher::kMaxQueuedFrames; ++i) {
    queue->AddEvents(Frame(600));
  }
  queue->RunCycle();
  EXPECT_FALSE(queue->queueIsEmpty());
  queue->AddEvents(Frame(600));
  queue->RunCycle();
  EXPECT_TRUE(queue->queueIsEmpty());
  EXPECT_TRUE(shared->waitForNotify.load());
}

TEST_F(SendQueueTest, DropThenRefusalThenForcedKeyFrame) {
  shared->MaxKbInqueue = 1;
  queue->AddEvents(Frame(2048));
  listener.pending = 1;
  queue->RunCycle();
  ASSERT_TRUE(shared->waitForNotify);
  EXPECT_EQ(queue->KbInQueue(), 0);

  // Capture may still hand over a frame it had under way: it is refused.
  queue->AddEvents(Frame(10));
  EXPECT_TRUE(queue->queueIsEmpty());
  queue->RunCycle();  // still pending: capture stays held
  EXPECT_TRUE(shared->waitForNotify);
  EXPECT_FALSE(shared->forceSendKeyFrame);

  listener.pending = 0;
  queue->RunCycle();
  EXPECT_FALSE(shared->waitForNotify);
  EXPECT_TRUE(shared->forceSendKeyFrame);
  queue->AddEvents(Frame(10));
  EXPECT_FALSE(queue->queueIsEmpty());
  EXPECT_EQ(listener.FrameCount(), 0u);
}

TEST_F(SendQueueTest, TenDropsLowerTheRateAndTenLargeDeliveriesRaiseIt) {
  shared->MaxKbInqueue = 4;
  auto congest = [&] {
    listener.pending = 1;
    queue->AddEvents(Frame(5 * 1024));
    queue->RunCycle();
    listener.pending = 0;
    queue->RunCycle();  // releases capture
  };
  for (int i = 0; i < 9; ++i) congest();
  EXPECT_EQ(shared->frameRate, 2);
  congest();
  EXPECT_EQ(shared->frameRate, 1);
  congest();  // never below 1
  EXPECT_EQ(shared->frameRate, 1);

  auto deliver = [&](int64_t bytes) {
    queue->AddEvents(Frame(bytes));
    queue->RunCycle();
  };
  for (int i = 0; i < 20; ++i) deliver(1024);  // under half the threshold: no count
  EXPECT_EQ(shared->frameRate, 1);
  for (int i = 0; i < 9; ++i) deliver(2 * 1024);
  EXPECT_EQ(shared->frameRate, 1);
  congest();  // a drop in between starts the count again
  for (int i = 0; i < 9; ++i) deliver(2 * 1024);
  EXPECT_EQ(shared->frameRate, 1);
  deliver(2 * 1024);
  EXPECT_EQ(shared->frameRate, 2);
}

TEST_F(SendQueueTest, ReportsTheLastTimestampOncePerPause) {
  shared->MaxKbInqueue = 100;
  shared->lastTsBeforePause = 1234;
  shared->isInPause = true;
  queue->AddEvents(Frame(10, 1500));
  listener.pending = 1;  // frames still queued
  queue->RunCycle();
  queue->RunCycle();
  listener.pending = 0;
  queue->RunCycle();
  EXPECT_EQ(listener.TakeLastSends(), std::vector<int64_t>{1234});
  EXPECT_EQ(shared->lastTsBeforePause, 0);
}

TEST_F(SendQueueTest, PauseBeforeAnyFrameReportsNothing) {
  shared->isInPause = true;
  for (int i = 0; i < 3; ++i) queue->RunCycle();
  EXPECT_TRUE(listener.TakeLastSends().empty());
}

TEST_F(SendQueueTest, ClearQueueEmptiesAndZeroesTheSize) {
  queue->AddEvents(Frame(3000));
  queue->AddEvents(Frame(5000));
  EXPECT_EQ(queue->KbInQueue(), 2 + 4);
  queue->ClearQueue();
  EXPECT_TRUE(queue->queueIsEmpty());
  EXPECT_EQ(queue->KbInQueue(), 0);
}

TEST_F(SendQueueTest, StoppedQueueRefusesFrames) {
  queue->Stop();
  queue->AddEvents(Frame(10));
  EXPECT_TRUE(queue->queueIsEmpty());
}

// A listener that fails must not end the video: the thread logs and goes on.
TEST(SendQueueThreadTest, FailedDeliveryIsLoggedAndTheNextFrameGoesOut) {
  test::FakeCaptureListener listener;
  auto shared = std::make_shared<CaptureShared>();
  shared->MaxKbInqueue = 100;
  int calls = 0;
  listener.onCaptureEvent = [&](const CaptureEvent&) {
    if (++calls == 1) throw std::runtime_error("socket gone");
  };
  auto queue = std::make_shared<captureEventDispatcher>(listener, shared,
                                                        std::make_shared<Waiter>());
  queue->AddEvents(Frame(10, 1));
  queue->Start();
  queue->AddEvents(Frame(10, 2));
  WaitUntil([&] { return listener.FrameCount() > 0; }, 10s);
  queue->Stop();
  queue->Join();
  const auto frames = listener.TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].timestamp, 2);
}

}  // namespace
}  // namespace qln
