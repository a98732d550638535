// The network thread is joined by its owner, also after a stop asked for on the thread itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include <asio/post.hpp>

#include "net/rtmp/NetworkThread.h"

namespace qln::rtmp {
namespace {

using namespace std::chrono_literals;

// A listener that closes the connection from a network event stops the thread on itself; the
// work still queued then runs, and the owner's stop from its own thread returns only once it
// has and the thread is joined.
TEST(NetworkThreadTest, StopOnTheThreadItselfLeavesTheJoinToTheOwner) {
  auto network = NetworkThread::Start("NetworkThreadTest");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> selfStopped;
  std::atomic<bool> lastRan{false};
  asio::post(network->io(), [&, released] {
    network->Stop(10s);  // must not wait for itself
    asio::post(network->io(), [&, released] {
      released.wait();
      lastRan = true;
    });
    selfStopped.set_value();
  });
  ASSERT_EQ(selfStopped.get_future().wait_for(20s), std::future_status::ready);

  auto ownerStop = std::async(std::launch::async, [&] { network->Stop(20s); });
  EXPECT_EQ(ownerStop.wait_for(200ms), std::future_status::timeout) << "the owner's stop did not wait";
  release.set_value();
  ASSERT_EQ(ownerStop.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(lastRan);
  network->Stop(10s);  // once joined, a further stop returns at once
}

}  // namespace
}  // namespace qln::rtmp
