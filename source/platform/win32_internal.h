// What the Win32 files of the platform layer share among themselves, and
// nothing any other layer sees: handles as the interface carries them,
// names as UTF-16, the largest single read or write, the temporary file an
// interruption removes, and the helpers that more than one of the files
// calls. Every name here lives in platform_win32, so none can meet a name
// of another layer at link time.
#pragma once

#include "platform/common.h"
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstdlib>

namespace platform_win32 {
inline HANDLE AsHandle(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline OsHandle AsOsHandle(HANDLE handle) { return reinterpret_cast<OsHandle>(handle); }

// A UTF-8 name as UTF-16, owned; empty (null) when the text is not valid
// UTF-8 or the memory cannot be had, which callers treat as a name that
// cannot be opened.
class WideName {
 public:
  explicit WideName(const char* text) {
    if (text == nullptr) return;
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return;
    text_ = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * static_cast<size_t>(length)));
    if (text_ != nullptr &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, text_, length) != length) {
      free(text_);
      text_ = nullptr;
    }
  }
  WideName(const WideName&) = delete;
  WideName& operator=(const WideName&) = delete;
  ~WideName() { free(text_); }
  const wchar_t* get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  wchar_t* text_ = nullptr;
};

// A UTF-16 text as malloc'd UTF-8, or nullptr.
char* Utf8FromWide(const wchar_t* text);

// The most bytes one read or write call is asked for.
constexpr DWORD MostPerCall = DWORD{1} << 30;

// The end of a failed write: a pipe without a reader is noted for
// OsReaderGone. Returns false.
bool WriteFailed();

// Stops watching the mapped input when the block at `at` is it.
void ForgetMappedInput(const void* at);

// The temporary file that an interruption must remove, as UTF-16, owned by
// win32_process.cpp. Names on Windows are at most 32767 UTF-16 units.
constexpr size_t PendingCapacity = 32768 + 64;
extern wchar_t pendingTemporary[PendingCapacity];
extern bool hasPendingTemporary;
extern SRWLOCK pendingLock;

// Removes the temporary file, for a process about to end, and keeps
// pendingLock to the end.
void RemovePendingTemporary();

// Installs, once, the console handler that removes the temporary file
// before Ctrl-C, Ctrl-Break or a closed window end the process.
void InstallInterruptHandler();
}  // namespace platform_win32

// The blocks of the kinds that only this system makes: a read-only view of
// an input (win32_input.cpp) and a reservation that grows (win32_memory.cpp).
struct OsBlockAccess {
  static bool MapReadOnly(HANDLE file, uint64_t size, OsBlock* block);
  static OsBlock Reserve(uint64_t limit);
  static bool Resize(OsBlock* block, uint64_t size);
};
