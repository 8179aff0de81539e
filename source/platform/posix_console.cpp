// The console on POSIX: the standard streams, terminals and their colours,
// the time of day and the tick counter. Guarantees kept here: a failed
// console write never ends the process, and a pipe that lost its reader is
// noted for OsReaderGone; colour is written only to a terminal that shows
// it; the time of day read in a signal handler calls nothing unsafe there.
#include "platform/platform.h"

#include "platform/posix_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace platform_posix;

OsHandle OsStandardInput() { return fcntl(STDIN_FILENO, F_GETFD) == -1 ? OsNoHandle : STDIN_FILENO; }
OsHandle OsStandardError() { return fcntl(STDERR_FILENO, F_GETFD) == -1 ? OsNoHandle : STDERR_FILENO; }
bool OsIsTerminal(OsHandle handle) { return handle != OsNoHandle && isatty(static_cast<int>(handle)) == 1; }

OsHandle OsStandardOutput() {
  // A closed descriptor 1 is the only way to have no console here.
  if (fcntl(STDOUT_FILENO, F_GETFD) == -1) return OsNoHandle;
  // A reader that goes away (`bryllo a b | head -1`) must not end the run:
  // console writes then fail quietly and the run still writes its file.
  // OsEndForLostReader ends it later where the program asks for that.
  IgnorePipeSignal();
  // Past a file-size limit a write must fail with EFBIG, so the run can
  // discard its temporary file, instead of killing the process.
  signal(SIGXFSZ, SIG_IGN);
  return STDOUT_FILENO;
}

namespace {
// Colour only where it can be shown: on a terminal whose type is known and
// is not "dumb" (TERM), and not when the user asked for none with NO_COLOR
// set to any text but the empty one, as no-color.org has programs agree.
bool ShowsColour(OsHandle console) {
  if (isatty(static_cast<int>(console)) != 1) return false;
  const char* noColour = getenv("NO_COLOR");
  if (noColour != nullptr && noColour[0] != '\0') return false;
  const char* terminal = getenv("TERM");
  return terminal != nullptr && terminal[0] != '\0' && strcmp(terminal, "dumb") != 0;
}
}  // namespace

bool OsTerminalCanRedraw(OsHandle console) {
  if (isatty(static_cast<int>(console)) != 1) return false;
  const char* terminal = getenv("TERM");
  return terminal != nullptr && terminal[0] != '\0' && strcmp(terminal, "dumb") != 0;
}

namespace platform_posix {
// The end of a failed write: a pipe without a reader is noted for
// OsReaderGone. Returns false.
bool WriteFailed() {
  if (errno == EPIPE) OsNoteReaderGone();
  return false;
}
}  // namespace platform_posix

bool OsConsoleWrite(OsHandle console, const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(static_cast<int>(console), text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return WriteFailed();
    text += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// A terminal cannot report its colours, so the ones in force at start are
// restored with the reset sequence, which returns to the terminal's own.
void OsRestoreTextAttributes(OsHandle console) {
  if (ShowsColour(console)) OsConsoleWrite(console, "\x1b[0m", 4);
}

void OsSetTextAttributes(OsHandle console, uint16_t attributes) {
  if (!ShowsColour(console)) return;
  // The console encoding orders the colour bits blue, green, red; ANSI orders
  // them red, green, blue.
  auto ansi = [](unsigned bits) { return ((bits & 4) >> 2) | (bits & 2) | ((bits & 1) << 2); };
  unsigned foreground = ansi(attributes & 7);
  unsigned background = ansi((attributes >> 4) & 7);
  char sequence[32];
  int length = snprintf(sequence, sizeof sequence, "\x1b[0;%s%u;%s%um",
                        (attributes & 8) ? "1;" : "", 30 + foreground,
                        (attributes & 0x80) ? "1" : "", 40 + background);
  if (length > 0) OsConsoleWrite(console, sequence, static_cast<size_t>(length));
}

namespace {
// Seconds east of universal time, as the last local time found them.
std::atomic<long> localOffset{0};
}  // namespace

OsTimeOfDay OsLocalTime() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  localOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
  return {static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
          static_cast<uint16_t>(local.tm_sec)};
}

OsTimeOfDay OsLocalTimeInSignal() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  constexpr long long Day = 24 * 60 * 60;
  const long long seconds = ((static_cast<long long>(now.tv_sec) + localOffset.load(std::memory_order_relaxed)) % Day + Day) % Day;
  return {static_cast<uint16_t>(seconds / 3600), static_cast<uint16_t>(seconds / 60 % 60),
          static_cast<uint16_t>(seconds % 60)};
}

uint32_t OsTickCount() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000u +
                          static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(milliseconds);
}
