// Names on Win32: UTF-8 and UTF-16, what a name stands for, whether two
// are one file, their removal, and the system's reason for the last
// failure. Every name is used as UTF-16, so no name is lost to the ANSI
// code page.
#include "platform/platform.h"

#include "platform/win32_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace platform_win32;

namespace platform_win32 {
// A UTF-16 text as malloc'd UTF-8, or nullptr.
char* Utf8FromWide(const wchar_t* text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return nullptr;
  char* utf8 = static_cast<char*>(malloc(static_cast<size_t>(length)));
  if (utf8 != nullptr && WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, length, nullptr, nullptr) != length) {
    free(utf8);
    utf8 = nullptr;
  }
  return utf8;
}
}  // namespace platform_win32

// ---- What names stand for -----------------------------------------------------

namespace {
// The name opened for its attributes alone, a folder included; or
// INVALID_HANDLE_VALUE.
HANDLE OpenForAttributes(const char* name) {
  WideName wide(name);
  if (!wide) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
}  // namespace

OsNameKind OsKindOf(const char* name) {
  HANDLE file = OpenForAttributes(name);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? OsNameKind::Missing : OsNameKind::Other;
  }
  OsNameKind kind = OsNameKind::Other;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info))
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? OsNameKind::Folder : OsNameKind::Regular;
  CloseHandle(file);
  return kind;
}

OsNameKind OsKindOfStandardInput() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return OsNameKind::Missing;
  return GetFileType(input) == FILE_TYPE_DISK ? OsNameKind::Regular : OsNameKind::Other;
}

bool OsSameFile(const char* first, const char* second) {
  HANDLE a = OpenForAttributes(first);
  HANDLE b = OpenForAttributes(second);
  BY_HANDLE_FILE_INFORMATION infoA, infoB;
  const bool same = a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE && GetFileInformationByHandle(a, &infoA) &&
                    GetFileInformationByHandle(b, &infoB) &&
                    infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
                    infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
  if (a != INVALID_HANDLE_VALUE) CloseHandle(a);
  if (b != INVALID_HANDLE_VALUE) CloseHandle(b);
  return same;
}

bool OsRemoveFile(const char* name) {
  WideName wide(name);
  return wide && DeleteFileW(wide.get()) != 0;
}

const char* OsFailureReason() {
  // The system's own text, without its closing full stop and line break.
  static thread_local char text[256];
  const DWORD error = GetLastError();
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text, sizeof text, nullptr);
  if (length == 0) {
    snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(error));
    return text;
  }
  size_t end = length;
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '.'))
    --end;
  text[end] = '\0';
  return text;
}
