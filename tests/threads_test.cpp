// The thread pool behind every parallel stage: each task runs exactly once
// per call, for any number of tasks (more than the pool has threads too),
// call after call on the same kept threads, and every caller gets workers of
// its own, whatever other stages run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gate.h"
#include "platform/workers.h"

#ifndef _WIN32
#include <signal.h>

#include "platform/threads.h"
#endif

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
    for (int call = 0; call < Calls; ++call) bryllo::detail::RunParallel(tasks, CountRun, &tally);
    for (int i = 0; i < tasks; ++i) EXPECT_EQ(tally.runs[i].load(), Calls) << tasks << " tasks, task " << i;
  }
}

// ---- Callers at once ------------------------------------------------------------

namespace {

// Two tasks that can end only when both run at the same time: proof that a
// call had a worker of its own. A call that ran its tasks on the calling
// thread alone would leave task 0 waiting; the wait is bounded so that such
// a fault fails the test instead of hanging it.
struct Meeting {
  std::mutex lock;
  std::condition_variable arrived;
  int present = 0;
  bool met = false;
};

void Meet(void* context, int) {
  auto* meeting = static_cast<Meeting*>(context);
  std::unique_lock<std::mutex> hold(meeting->lock);
  // The first to arrive waits for the second; the second may come after it
  // gave up only when both ran on one thread.
  if (++meeting->present == 1) {
    meeting->met = meeting->arrived.wait_for(hold, std::chrono::seconds(60), [&] { return meeting->present == 2; });
  } else {
    meeting->arrived.notify_all();
  }
}

bool CallMeets() {
  Meeting meeting;
  bryllo::detail::RunParallel(2, Meet, &meeting);
  return meeting.met;
}


void MeetInsideATask(void* context, int index) {
  if (index == 0) *static_cast<bool*>(context) = CallMeets();
}

}  // namespace

// While one caller's stage holds its workers, a call from another thread,
// and a call from inside a task, still get workers of their own.
TEST(Threads, EveryCallerGetsWorkersWhileAnotherStageRuns) {
  testing_support::Gate gate;
  std::thread busy([&] { bryllo::detail::RunParallel(4, testing_support::WaitAtGate, &gate); });
  gate.AwaitInside(4);
  std::atomic<bool> fromThread{false};
  std::thread second([&] { fromThread = CallMeets(); });
  second.join();
  bool fromTask = false;
  bryllo::detail::RunParallel(2, MeetInsideATask, &fromTask);
  gate.Open();
  busy.join();
  EXPECT_TRUE(fromThread.load()) << "a second thread's call ran without a worker";
  EXPECT_TRUE(fromTask) << "a call from inside a task ran without a worker";
}

#ifndef _WIN32
// A worker starts with the interrupting signals blocked, so none runs its
// handler in the middle of a stage; the thread that started it keeps the
// mask it had, so an interruption still reaches the run.
TEST(Threads, AWorkerBlocksTheInterruptionsAndItsStarterDoesNot) {
  sigset_t none;
  sigemptyset(&none);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &none, nullptr), 0);
  struct Seen {
    sigset_t mask;
  } seen{};
  std::thread thread;
  ASSERT_TRUE(bryllo::detail::StartQuietThread(
      &thread, [](void* argument) { pthread_sigmask(SIG_BLOCK, nullptr, &static_cast<Seen*>(argument)->mask); },
      &seen));
  thread.join();
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EQ(sigismember(&seen.mask, signalNumber), 1) << signalNumber;
    EXPECT_EQ(sigismember(&after, signalNumber), 0) << signalNumber;
  }
}
#endif
