// The process on Win32: the program's words as UTF-8, its end when a reader
// went away, and the console's interruptions. Guarantees kept here: every
// word of the command line reaches the program as UTF-8, whatever the ANSI
// code page; Ctrl-C, Ctrl-Break or a closed console window leave no
// temporary file behind.
#include "platform/platform.h"

#include "platform/win32_internal.h"

#include <shellapi.h>

#include <atomic>
#include <cstdlib>

using namespace platform_win32;

// ---- Process -----------------------------------------------------------------

int OsRunProgram(int argc, char** argv, int (*program)(int argc, char** argv)) {
  // The runtime's argv is in the ANSI code page, which cannot hold every name
  // (Greek on a Western system, CJK almost anywhere): the UTF-16 line can.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count < 1) {
    if (wide != nullptr) LocalFree(wide);
    return program(argc, argv);
  }
  char** words = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  bool converted = words != nullptr;
  for (int i = 0; converted && i < count; ++i) converted = (words[i] = Utf8FromWide(wide[i])) != nullptr;
  LocalFree(wide);
  // Only when memory runs out does the program see the runtime's words.
  int result = converted ? program(count, words) : program(argc, argv);
  if (words != nullptr) {
    for (int i = 0; i < count; ++i) free(words[i]);
    free(words);
  }
  return result;
}

// Windows has no signal for a lost reader: the process ends with the code.
void OsEndForLostReader(int exitCode) { std::_Exit(exitCode); }

// ---- Interruptions -----------------------------------------------------------

namespace platform_win32 {
// The temporary file that an interruption must remove, as UTF-16. Written
// only with pendingLock held, read by the handler with the lock held, so the
// handler never sees a half-written name. Names on Windows are at most 32767
// UTF-16 units.
wchar_t pendingTemporary[PendingCapacity];
bool hasPendingTemporary = false;
SRWLOCK pendingLock = SRWLOCK_INIT;

// Removes the temporary file, for a process about to end. It keeps the lock:
// from here to the process's end no temporary file is made or renamed. The
// temporary file is open with delete sharing, so this works while the writer
// still holds it; the name is gone once the process's handles close.
void RemovePendingTemporary() {
  AcquireSRWLockExclusive(&pendingLock);
  if (hasPendingTemporary) DeleteFileW(pendingTemporary);
  hasPendingTemporary = false;
}
}  // namespace platform_win32

namespace {
// Runs on a thread of its own when the console sends Ctrl-C, Ctrl-Break or
// the closing of its window. Returning FALSE hands the event
// on to the default handler, which ends the process.
BOOL WINAPI RemovePendingOnInterrupt(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  RemovePendingTemporary();
  return FALSE;
}
}  // namespace

namespace platform_win32 {
void InstallInterruptHandler() {
  static std::atomic<bool> installed{false};
  if (!installed.exchange(true)) SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE);
}
}  // namespace platform_win32
