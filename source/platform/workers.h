// The worker threads behind every parallel stage of the library and of the
// platform layer: the part of the platform layer that the installed library
// carries. It reaches the system only for what differs per system
// (threads.h): the count of usable cores, a thread that takes no
// interrupting signal, and a fresh start in a forked child.
#pragma once

#include <condition_variable>
#include <mutex>

namespace bryllo::detail {

// The number of CPUs this process may run on (its affinity mask), at least 1.
// `taskset -c 0 bryllo ...` gives 1.
int UsableCores();

// Runs task(context, i) for i = 0 .. tasks-1 on up to `tasks` threads, the
// calling thread among them, and returns when all have finished. Every task
// runs exactly once, on whichever thread claims it: tasks must not wait for
// each other. The worker threads are kept between calls (in the Windows DLL,
// built with BRYLLO_WORKERS_PER_CALL, each call starts its own and joins them
// before it returns); when fewer can be had, the tasks share the ones there
// are, down to the calling thread alone.
//
// Each call has workers of its own: callers on several threads at once each
// get up to tasks-1 workers, none waits for another's stage, and a task may
// itself call RunParallel. All callers together share at most MaxWorkers
// workers; a call that finds none free runs on the threads it could get.
//
// The workers take no interrupting signal (SIGINT, SIGTERM, SIGHUP): only
// the callers' threads handle them. In a child made by fork the workers of
// the parent do not exist; the first call there starts workers of its own.
// When the code is unloaded (dlclose of the shared library, the end of the
// process) the workers are joined; a call after that runs on the calling
// thread.
void RunParallel(int tasks, void (*task)(void* context, int index), void* context);

constexpr int MaxWorkers = 255;

// A lock and a condition that the threads of a stage sleep on while they
// wait for each other (the worker pool, the decoder's turn and chunk buffers), with
// the interface of std::mutex and std::condition_variable's predicate wait.
// On POSIX they are those two. On Windows those two of mingw-w64's runtime
// sleep and wake through kernel objects, a system call each way (under wine
// a round trip to its server), so they are the system's slim reader-writer
// lock and condition variable, which stay in user space until a thread must
// sleep: a restore of 800 MB under wine has half the context switches and
// takes over a quarter less time.
#if defined(_WIN32)
class SleepLock {
 public:
  SleepLock() = default;
  SleepLock(const SleepLock&) = delete;
  SleepLock& operator=(const SleepLock&) = delete;
  void lock();
  void unlock();

 private:
  friend class SleepCondition;
  void* state_ = nullptr;  // an SRWLOCK: one pointer, free when null
};

class SleepCondition {
 public:
  SleepCondition() = default;
  SleepCondition(const SleepCondition&) = delete;
  SleepCondition& operator=(const SleepCondition&) = delete;
  // Sleeps, the lock released, until `ready` holds; held locked on return.
  template <class Ready>
  void wait(std::unique_lock<SleepLock>& held, Ready ready) {
    while (!ready()) Sleep(*held.mutex());
  }
  void notify_one();
  void notify_all();

 private:
  void Sleep(SleepLock& lock);
  void* state_ = nullptr;  // a CONDITION_VARIABLE: one pointer, empty when null
};
#else
using SleepLock = std::mutex;
using SleepCondition = std::condition_variable;
#endif

}  // namespace bryllo::detail
