// The thread pool behind every parallel stage: each task runs exactly once
// per call, for any number of tasks (more than the pool has threads too),
// call after call on the same kept threads, and every caller gets workers of
// its own, whatever other stages run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gate.h"
#include "platform/workers.h"

#ifdef __linux__
#include <dirent.h>
#include <unistd.h>
#endif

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

namespace {

struct Threads {
  std::mutex lock;
  std::set<std::thread::id> seen;
};

void NoteThread(void* context, int) {
  auto* threads = static_cast<Threads*>(context);
  std::lock_guard<std::mutex> hold(threads->lock);
  threads->seen.insert(std::this_thread::get_id());
}

}  // namespace

// With every worker the pool may have held by one stage, another call gets
// none, and runs its tasks on the calling thread: the pool never has more
// than MaxWorkers.
TEST(Threads, ACallWhileEveryWorkerIsHeldRunsOnItsOwnThread) {
  constexpr int Held = bryllo::detail::MaxWorkers + 1;  // the workers and their caller
  testing_support::Gate gate;
  std::thread busy([&] { bryllo::detail::RunParallel(Held, testing_support::WaitAtGate, &gate); });
  gate.AwaitInside(Held);
  Threads ran;
  bryllo::detail::RunParallel(16, NoteThread, &ran);
  gate.Open();
  busy.join();
  EXPECT_EQ(ran.seen.size(), 1u);
  EXPECT_EQ(ran.seen.count(std::this_thread::get_id()), 1u);
}

#ifdef __linux__
namespace {

// Set in the child of the test below. At the end of the process, after the
// pool has ended and joined its workers, a last call runs a stage, and the
// exit code says whether it left more threads than the child had before the
// pool's first call: 0 for none.
std::atomic<bool> callAtTheEnd{false};
std::atomic<int> threadsBefore{0};

int TasksOfThisProcess() {
  int tasks = 0;
  if (DIR* folder = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') ++tasks;
    closedir(folder);
  }
  return tasks;
}

struct LastCall {
  ~LastCall() {
    if (!callAtTheEnd.load()) return;
    Tally tally(8);
    bryllo::detail::RunParallel(8, CountRun, &tally);
    bool once = true;
    for (const auto& runs : tally.runs) once = once && runs.load() == 1;
    _exit(!once ? 2 : TasksOfThisProcess() == threadsBefore.load() ? 0 : 3);
  }
};
// Made before the library's own objects of static storage, so ended after
// them.
__attribute__((init_priority(101))) LastCall lastCall;

}  // namespace

// A call made as the process ends, after the pool's end (from atexit, or a
// destructor that runs late), runs its tasks on the calling thread and
// starts no worker that nobody would join.
TEST(Threads, ACallAfterThePoolEndedRunsOnTheCallingThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // ThreadSanitizer's runtime starts a thread of its own with the
        // process's first, which then stays to the end.
        std::thread([] {}).join();
        threadsBefore = TasksOfThisProcess();
        Tally tally(8);
        bryllo::detail::RunParallel(8, CountRun, &tally);  // the pool and its workers exist
        callAtTheEnd = true;
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}
#endif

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
