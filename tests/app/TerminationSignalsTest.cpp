// The termination signals in this process: the stop runs off the signal's thread, the end comes
// from the stop, from the bound when the stop hangs, or at once on a second signal.
#include "launch/TerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/fakes/WaitUntil.h"

namespace qln {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

// A generous bound for a loaded machine; the cases that must not reach it end far sooner.
constexpr auto kBound = 3000ms;

// A stop that hangs until released, as one waiting for a network that does not answer.
struct HangingStop {
  std::mutex mutex;
  std::condition_variable released;
  bool free = false;
  std::atomic<int> started{0};
  void operator()() {
    ++started;
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return free; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex);
      free = true;
    }
    released.notify_all();
  }
};

TEST(TerminationSignalsTest, TheSignalsEndThroughTheStopTheBoundOrASecondSignal) {
  struct Case {
    const char* name;
    int signalNumber;
    int signals;          // sent one after the other
    bool stopEnds;        // the stop ends the process itself, at once
    bool endBeforeBound;  // the end comes without waiting for the bound
  };
  const Case cases[] = {
      {"the stop ends it", SIGTERM, 1, true, true},
      {"the stop hangs: the bound ends it", SIGINT, 1, false, false},
      {"a second signal ends it at once", SIGHUP, 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HangingStop hanging;
    std::atomic<int> ends{0};
    std::atomic<bool> stopRanWhereRaised{false};
    const auto signalledFrom = std::this_thread::get_id();
    std::chrono::steady_clock::time_point raised;
    {
      TerminationSignals watching(
          [&] {
            stopRanWhereRaised = std::this_thread::get_id() == signalledFrom;
            if (c.stopEnds) {
              ++ends;
            } else {
              hanging();
            }
          },
          [&] { ++ends; }, kBound);
      raised = std::chrono::steady_clock::now();
      for (int i = 0; i < c.signals; ++i) {
        if (i > 0) {
          ASSERT_TRUE(WaitUntil([&] { return hanging.started > 0; }, 20s));
        }
        std::raise(c.signalNumber);
      }
      ASSERT_TRUE(WaitUntil([&] { return ends > 0; }, 20s));
      const auto took = std::chrono::steady_clock::now() - raised;
      if (c.endBeforeBound) {
        EXPECT_LT(took, kBound);
      } else {
        EXPECT_GE(took, kBound);
      }
      hanging.Release();
    }
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(stopRanWhereRaised);
  }
  // Given back: the default action again (checked without raising it).
  struct sigaction action {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace qln
