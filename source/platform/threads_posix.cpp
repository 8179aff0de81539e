// What the worker pool needs of POSIX: the cores in the affinity mask, a
// thread that never takes an interrupting signal, and a handler that runs
// in the child of every fork.
#include "platform/threads.h"
#include "platform/workers.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <initializer_list>
#include <system_error>

namespace bryllo::detail {

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1 : count;
}

// Only the threads that own an output's temporary file handle SIGINT,
// SIGTERM and SIGHUP (the program removes the file and dies of the signal);
// a worker that took one would run the handler somewhere in the middle of a
// stage, so it starts with them blocked.
bool StartQuietThread(std::thread* thread, void (*body)(void* argument), void* argument) {
  sigset_t interruptions, previous;
  sigemptyset(&interruptions);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interruptions, signalNumber);
  pthread_sigmask(SIG_BLOCK, &interruptions, &previous);
  bool started = true;
  try {
    *thread = std::thread(body, argument);
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

void CallInForkedChild(void (*forgetWorkers)()) { pthread_atfork(nullptr, nullptr, forgetWorkers); }

}  // namespace bryllo::detail
