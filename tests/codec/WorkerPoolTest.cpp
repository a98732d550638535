#include "codec/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

namespace qln {
namespace {

TEST(WorkerPool, RunsEveryIndexOnceJobAfterJob) {
  WorkerPool pool(4);
  EXPECT_EQ(pool.Participants(), 4);
  std::vector<std::atomic<int>> hits(1000);
  std::atomic<int> badParticipant{0};
  auto task = [&](int participant, size_t i) {
    if (participant < 0 || participant >= 4) ++badParticipant;
    ++hits[i];
  };
  for (size_t count : {0, 1, 2, 17, 1000, 3, 1000}) {
    for (auto& h : hits) h = 0;
    pool.Run(count, task);
    for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i], i < count ? 1 : 0) << count;
  }
  EXPECT_EQ(badParticipant, 0);
}

TEST(WorkerPool, SingleParticipantRunsOnTheCaller) {
  WorkerPool pool(1);
  std::set<int> participants;
  auto task = [&](int participant, size_t) { participants.insert(participant); };
  pool.Run(50, task);
  EXPECT_EQ(participants, std::set<int>{0});
}

}  // namespace
}  // namespace qln
