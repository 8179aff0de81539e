// What the POSIX files of the platform layer share among themselves, and
// nothing any other layer sees: the largest single read or write, the
// mapped ranges that the access-fault handler reads, the temporary file an
// interruption removes, and the helpers that more than one of the files
// calls. Every name here lives in platform_posix, so none can meet a name
// of another layer at link time.
#pragma once

#include "platform/common.h"
#include "platform/platform.h"

#include <signal.h>
#include <limits.h>

#include <cstdint>

namespace platform_posix {
// The most bytes one read or write call is asked for: Linux moves at most
// 0x7ffff000 bytes a call, and every length stays far inside ssize_t.
constexpr uint64_t MostPerCall = uint64_t{1} << 30;

// The input and output mappings that an access fault may lie in, owned by
// posix_input.cpp.
extern MappedRange mappedInput, mappedOutput;

// The temporary file that an interruption must remove. Written only with the
// interrupting signals blocked, read only by the handler. Owned by
// posix_process.cpp.
extern char pendingTemporary[PATH_MAX + 64];
extern volatile sig_atomic_t hasPendingTemporary;

// Whether SIGPIPE was ignored when the process started, found by the first
// call; every call leaves it ignored.
bool IgnorePipeSignal();

// Removes the pending temporary file, if any; safe in a signal handler.
void RemovePendingTemporary();

// Blocks SIGINT, SIGTERM and SIGHUP, keeping the mask before in `previous`.
void BlockInterruptions(sigset_t* previous);

// Installs, once, the handlers that remove the pending temporary file before
// an interruption ends the process.
void InstallInterruptHandlers();

// The end of a failed write: a pipe without a reader is noted for
// OsReaderGone. Returns false.
bool WriteFailed();

// Installs, once, the handler that reports a fault in a mapped file.
void InstallAccessFaultHandler();

// Stops watching the mapped input when the block at `at` is it.
void ForgetMappedInput(const void* at);

// Releases a mapping of `size` bytes, its pages dropped on every core first.
void Unmap(uint8_t* at, uint64_t size);
}  // namespace platform_posix

// The blocks of the kinds that only this system makes: a read-only mapping
// of an input (posix_input.cpp) and an anonymous mapping that grows
// (linux_memory.cpp).
struct OsBlockAccess {
  static bool MapReadOnly(int descriptor, uint64_t size, OsBlock* block);
  static bool Resize(OsBlock* block, uint64_t size);
};
