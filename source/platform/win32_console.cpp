// The console on Win32: the standard handles, consoles and their colours,
// the time of day and the tick counter. Guarantees kept here: a failed
// console write never ends the process, and a pipe that lost its reader is
// noted for OsReaderGone; a file or a pipe gets the same bytes as on Linux;
// the colours in force before the first change are the ones restored.
#include "platform/platform.h"

#include "platform/win32_internal.h"

#include <cstdlib>

using namespace platform_win32;

// ---- Console ---------------------------------------------------------------

namespace {
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// The attribute word in force before the first change, kept for the restore.
bool attributesSaved = false;
WORD savedAttributes = 0;
}  // namespace

OsHandle OsStandardOutput() {
  // INVALID_HANDLE_VALUE is OsNoHandle. A null handle (a process started
  // without standard handles) is passed on: its writes then fail quietly.
  return AsOsHandle(GetStdHandle(STD_OUTPUT_HANDLE));
}

OsHandle OsStandardInput() { return AsOsHandle(GetStdHandle(STD_INPUT_HANDLE)); }
OsHandle OsStandardError() { return AsOsHandle(GetStdHandle(STD_ERROR_HANDLE)); }
bool OsIsTerminal(OsHandle handle) { return IsConsole(AsHandle(handle)); }

// A console redraws a line only with its terminal sequences turned on.
bool OsTerminalCanRedraw(OsHandle console) {
  HANDLE handle = AsHandle(console);
  DWORD mode = 0;
  if (!IsConsole(handle) || !GetConsoleMode(handle, &mode)) return false;
  constexpr DWORD VirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  return (mode & VirtualTerminal) != 0 || SetConsoleMode(handle, mode | VirtualTerminal) != 0;
}
namespace platform_win32 {
// The end of a failed write: a pipe without a reader is noted for
// OsReaderGone. Returns false.
bool WriteFailed() {
  const DWORD error = GetLastError();
  if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) OsNoteReaderGone();
  return false;
}
}  // namespace platform_win32

bool OsConsoleWrite(OsHandle console, const char* text, size_t length) {
  HANDLE handle = AsHandle(console);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // A real console takes text through WriteConsoleA (in pieces small enough
  // for any version of it); a file or a pipe gets the bytes as they are, the
  // same bytes as on Linux.
  const bool onConsole = IsConsole(handle);
  const size_t most = onConsole ? 8192 : (size_t{1} << 30);
  while (length > 0) {
    DWORD piece = static_cast<DWORD>(length < most ? length : most);
    DWORD written = 0;
    BOOL ok = onConsole ? WriteConsoleA(handle, text, piece, &written, nullptr)
                       : WriteFile(handle, text, piece, &written, nullptr);
    if (!ok || written == 0) return WriteFailed();
    text += written;
    length -= written;
  }
  return true;
}

void OsSetTextAttributes(OsHandle console, uint16_t attributes) {
  HANDLE handle = AsHandle(console);
  if (!IsConsole(handle)) return;
  if (!attributesSaved) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle, &info)) return;
    savedAttributes = info.wAttributes;
    attributesSaved = true;
  }
  SetConsoleTextAttribute(handle, attributes);
}

void OsRestoreTextAttributes(OsHandle console) {
  HANDLE handle = AsHandle(console);
  if (!attributesSaved || !IsConsole(handle)) return;
  SetConsoleTextAttribute(handle, savedAttributes);
}

OsTimeOfDay OsLocalTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond};
}

// No mapping faults here; GetLocalTime is safe from any thread.
OsTimeOfDay OsLocalTimeInSignal() { return OsLocalTime(); }

// GetTickCount wraps after 49.7 days, as the interface allows.
uint32_t OsTickCount() { return GetTickCount(); }
