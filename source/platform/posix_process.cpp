// The process on POSIX: the program's words, its end when a reader went
// away, and the interrupting signals. Guarantees kept here: SIGPIPE is
// ignored until the program asks to end by it; SIGINT, SIGTERM or SIGHUP
// leave no temporary file behind; a signal the process inherited as ignored
// stays ignored.
#include "platform/platform.h"

#include "platform/posix_internal.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

using namespace platform_posix;

// ---- Process -----------------------------------------------------------------

// The words arrive as the bytes the caller gave, which is what file names are.
int OsRunProgram(int argc, char** argv, int (*program)(int argc, char** argv)) { return program(argc, argv); }

namespace platform_posix {
// Whether SIGPIPE was ignored when the process started, found by the first
// call; every call leaves it ignored.
bool IgnorePipeSignal() {
  static const bool inheritedIgnored = signal(SIGPIPE, SIG_IGN) == SIG_IGN;
  return inheritedIgnored;
}
}  // namespace platform_posix

void OsEndForLostReader(int exitCode) {
  if (!IgnorePipeSignal()) {
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
    raise(SIGPIPE);
  }
  std::_Exit(exitCode);
}

// ---- Interruptions -----------------------------------------------------------

namespace {
// The signals that interrupt a run, after which no temporary file may remain.
constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
}  // namespace

namespace platform_posix {
char pendingTemporary[PATH_MAX + 64];
volatile sig_atomic_t hasPendingTemporary = 0;

void RemovePendingTemporary() {
  if (hasPendingTemporary) unlink(pendingTemporary);
}
}  // namespace platform_posix

namespace {
void RemovePendingAndDie(int signalNumber) {
  RemovePendingTemporary();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}
}  // namespace

namespace platform_posix {
void BlockInterruptions(sigset_t* previous) {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : InterruptSignals) sigaddset(&set, signalNumber);
  sigprocmask(SIG_BLOCK, &set, previous);
}

// A signal that the process inherited as ignored (`nohup`, a background job
// of a shell script) stays ignored: the user chose that it must not end the
// run, so it cannot leave a temporary file either.
void InstallInterruptHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = RemovePendingAndDie;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : InterruptSignals) {
    struct sigaction inherited {};
    if (sigaction(signalNumber, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
}
}  // namespace platform_posix
