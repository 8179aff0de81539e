// The worker threads behind every parallel stage of the library and of the
// platform layer: the part of the platform layer that the installed library
// carries. It reaches the system only for what differs per system
// (threads.h): the count of usable cores, a thread that takes no
// interrupting signal, and a fresh start in a forked child.
#pragma once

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

}  // namespace bryllo::detail
