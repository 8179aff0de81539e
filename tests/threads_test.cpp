// The thread pool behind every parallel stage: each task runs exactly once
// per call, for any number of tasks (more than the pool has threads too),
// call after call on the same kept threads.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/platform.h"

namespace {

struct Tally {
  std::vector<std::atomic<int>> runs;
  explicit Tally(int tasks) : runs(tasks) {}
};

void CountRun(void* context, int index) { static_cast<Tally*>(context)->runs[index].fetch_add(1); }

}  // namespace

TEST(Threads, EveryTaskRunsOnceForEveryThreadCount) {
  for (int tasks : {0, 1, 2, 3, 16, 64, 300}) {
    Tally tally(tasks);
    constexpr int Calls = 25;
    for (int call = 0; call < Calls; ++call) OsRunParallel(tasks, CountRun, &tally);
    for (int i = 0; i < tasks; ++i) EXPECT_EQ(tally.runs[i].load(), Calls) << tasks << " tasks, task " << i;
  }
}
