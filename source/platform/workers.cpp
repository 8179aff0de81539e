// The worker pool, the same on every system. It owns the worker threads and
// keeps this invariant: a worker is either idle (on the idle list, with no
// stage) or lent to exactly one call's stage, and a call returns only when
// every worker lent to it has finished with the stage and gone back to the
// idle list. So a stage, which lives on its caller's stack, is never touched
// after its call returns, and the workers, started on first need, are kept:
// a parallel stage costs a wake-up, not a thread start.
//
// The pool itself is made on first need and reached through one pointer. A
// forked child drops the pointer (its parent's workers do not exist there)
// and makes a pool of its own; unloading the code joins the workers.
//
// Built with BRYLLO_WORKERS_PER_CALL (the Windows DLL) there is no pool: each
// call starts its workers and joins them before it returns, so no thread of
// the code outlives a call. FreeLibrary runs a DLL's destructors holding the
// loader's lock, which every ending thread takes too: a kept worker could
// never be joined there.
#include "platform/workers.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "platform/threads.h"

namespace bryllo::detail {

namespace {

// One call's tasks, shared by the caller and the workers lent to it.
struct Stage {
  Stage(void (*task)(void*, int), void* context, int tasks) : task(task), context(context), tasks(tasks) {}
  void (*const task)(void* context, int index);
  void* const context;
  const int tasks;
  std::atomic<int> nextTask{0};
  int lent = 0;  // workers still working on the stage; under Pool::lock
  SleepCondition finished;
};

struct Pool;

struct Worker {
  Pool* pool;
  std::thread thread;
  SleepCondition wake;
  Stage* stage = nullptr;     // under Pool::lock; set only while not idle
  Worker* nextIdle = nullptr;  // under Pool::lock
};

struct Pool {
  SleepLock lock;
  Worker* idle = nullptr;
  bool closing = false;  // no new stage takes a worker; idle workers end
  int workers = 0;
  Worker* all[MaxWorkers] = {};
};

void RunClaimedTasks(Stage& stage);

#if !defined(BRYLLO_WORKERS_PER_CALL)
std::atomic<Pool*> current{nullptr};
std::atomic<bool> unloaded{false};

void WorkerLoop(void* argument) {
  Worker& self = *static_cast<Worker*>(argument);
  Pool& pool = *self.pool;
  std::unique_lock<SleepLock> hold(pool.lock);
  for (;;) {
    self.wake.wait(hold, [&] { return self.stage != nullptr || pool.closing; });
    Stage* stage = self.stage;
    if (stage == nullptr) return;
    hold.unlock();
    RunClaimedTasks(*stage);
    hold.lock();
    self.stage = nullptr;
    self.nextIdle = pool.idle;
    pool.idle = &self;
    // Under the lock, so the caller cannot return (and end the stage) before
    // this worker is done with it.
    if (--stage->lent == 0) stage->finished.notify_one();
  }
}

// An idle worker, or a new one while the pool has room; null when neither
// can be had, or the pool is closing (its idle workers may have ended).
// Called with pool.lock held.
Worker* TakeWorker(Pool& pool) {
  if (pool.closing) return nullptr;
  if (Worker* worker = pool.idle) {
    pool.idle = worker->nextIdle;
    return worker;
  }
  if (pool.workers == MaxWorkers) return nullptr;
  Worker* worker = new (std::nothrow) Worker{};
  if (worker == nullptr) return nullptr;
  worker->pool = &pool;
  if (!StartQuietThread(&worker->thread, WorkerLoop, worker)) {
    delete worker;
    return nullptr;
  }
  pool.all[pool.workers++] = worker;
  return worker;
}

// The pool of this process, made on first need; null once the code is
// being unloaded, or when the memory for it cannot be had.
Pool* CurrentPool() {
  Pool* pool = current.load(std::memory_order_acquire);
  if (pool != nullptr || unloaded.load(std::memory_order_acquire)) return pool;
  Pool* made = new (std::nothrow) Pool;
  if (made == nullptr) return nullptr;
  if (!current.compare_exchange_strong(pool, made, std::memory_order_acq_rel)) {
    delete made;  // another caller's pool came first; no worker had started
    return pool;
  }
  return made;
}

// In a forked child only the forking thread exists: the workers the pool
// counts, and whatever lock one of them held, are the parent's. The pool is
// left as it is (its threads cannot be joined, its locks may be held) and
// the child's first call makes a new one.
void ForgetWorkers() { current.store(nullptr, std::memory_order_release); }

// Ends and joins every worker when the code is unloaded: dlclose of the
// shared library, or the end of the process. Registers the fork handler
// when the code is loaded, before any worker can start.
struct PoolLifetime {
  PoolLifetime() { CallInForkedChild(ForgetWorkers); }
  ~PoolLifetime() {
    unloaded.store(true, std::memory_order_release);
    Pool* pool = current.exchange(nullptr, std::memory_order_acq_rel);
    if (pool == nullptr) return;
    {
      std::lock_guard<SleepLock> hold(pool->lock);
      pool->closing = true;
      for (int k = 0; k < pool->workers; ++k) pool->all[k]->wake.notify_one();
    }
    // A worker still lent to a stage finishes it first.
    for (int k = 0; k < pool->workers; ++k) {
      pool->all[k]->thread.join();
      delete pool->all[k];
    }
    delete pool;
  }
};
PoolLifetime lifetime;
#endif

void RunClaimedTasks(Stage& stage) {
  for (;;) {
    const int index = stage.nextTask.fetch_add(1, std::memory_order_relaxed);
    if (index >= stage.tasks) return;
    stage.task(stage.context, index);
  }
}

}  // namespace

#if defined(BRYLLO_WORKERS_PER_CALL)
namespace {
void RunStageTasks(void* stage) { RunClaimedTasks(*static_cast<Stage*>(stage)); }
}  // namespace

void RunParallel(int tasks, void (*task)(void* context, int index), void* context) {
  if (tasks <= 0) return;
  Stage stage{task, context, tasks};
  std::thread workers[MaxWorkers];
  int started = 0;
  while (started < tasks - 1 && started < MaxWorkers && StartQuietThread(&workers[started], RunStageTasks, &stage))
    ++started;
  RunClaimedTasks(stage);
  for (int k = 0; k < started; ++k) workers[k].join();
}
#else

void RunParallel(int tasks, void (*task)(void* context, int index), void* context) {
  if (tasks <= 0) return;
  Stage stage{task, context, tasks};
  Pool* pool = tasks == 1 ? nullptr : CurrentPool();
  if (pool == nullptr) {
    RunClaimedTasks(stage);
    return;
  }
  Worker* lent[MaxWorkers];
  std::unique_lock<SleepLock> hold(pool->lock);
  while (stage.lent < tasks - 1 && stage.lent < MaxWorkers) {
    Worker* worker = TakeWorker(*pool);
    if (worker == nullptr) break;
    worker->stage = &stage;
    lent[stage.lent++] = worker;
  }
  const int wakes = stage.lent;
  hold.unlock();
  // A worker woken after it has already finished (and been lent again) finds
  // its condition unchanged or true: a wake-up is never lost, only spare.
  for (int k = 0; k < wakes; ++k) lent[k]->wake.notify_one();
  RunClaimedTasks(stage);
  hold.lock();
  stage.finished.wait(hold, [&] { return stage.lent == 0; });
}

#endif

}  // namespace bryllo::detail
