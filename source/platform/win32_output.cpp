// Output files on Win32: a temporary file beside the target, moved over it
// only when complete, written from any thread at its own offsets. Guarantees
// kept here: an output file appears under its name only complete, and a
// failure, a full disk or a target that cannot be replaced leave the old
// file and no temporary file behind; a replacement keeps the attributes of
// the file it replaces, a new file the modification time of its model; a
// device, NUL, CON or a named pipe is written in place, never moved over.
// rand_s, the runtime's door to the system's random source, is declared only
// when this is defined before the first runtime header.
#define _CRT_RAND_S
#include "platform/platform.h"

#include "platform/win32_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

using namespace platform_win32;

// ---- Output files ----------------------------------------------------------

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Names in the device namespace (\\.\NUL, \\.\COM1, //./pipe/x): devices,
// written in place whatever they report.
bool IsDeviceNamespace(const char* name) {
  return IsSeparator(name[0]) && IsSeparator(name[1]) && name[2] == '.' && IsSeparator(name[3]);
}

// The length of the folder part of a name, its last separator included; a
// drive-relative name (C:out) keeps its drive.
size_t FolderLength(const char* name) {
  size_t folder = 0;
  for (size_t i = 0; name[i] != '\0'; ++i) {
    if (IsSeparator(name[i]) || (i == 1 && name[i] == ':')) folder = i + 1;
  }
  return folder;
}

uint64_t RandomBits(int attempt) {
  unsigned high = 0;
  unsigned low = 0;
  if (rand_s(&high) == 0 && rand_s(&low) == 0) return (uint64_t{high} << 32) | low;
  // Without the system's random source, a mix of what differs between runs;
  // CREATE_NEW makes even a repeated name safe, only slower.
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint64_t mixed = static_cast<uint64_t>(counter.QuadPart) ^ (uint64_t{GetCurrentProcessId()} << 32) ^
                   static_cast<uint64_t>(attempt);
  mixed += 0x9e3779b97f4a7c15u;
  mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9u;
  mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebu;
  return mixed ^ (mixed >> 31);
}

// Attributes a replacement keeps from the file it replaces; read-only never
// comes this far, and the rest (compression, encryption) follow the folder.
constexpr DWORD KeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Opens a name for writing in place, when it is a device. `anyType` is for
// names in the device namespace, which are devices by name.
HANDLE OpenDevice(const wchar_t* name, bool anyType) {
  HANDLE device = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) return device;
  if (!anyType && GetFileType(device) == FILE_TYPE_DISK) {
    // A disk file is never written in place: its old contents must survive.
    CloseHandle(device);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return device;
}

// The last-write time of a file on disk, as the one number a FILETIME is;
// false for anything else (a pipe, a device) or a name that cannot be read.
bool LastWriteTime(const char* name, int64_t* time) {
  WideName wide(name);
  if (!wide) return false;
  HANDLE file = CreateFileW(wide.get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  const bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  if (ok) *time = static_cast<int64_t>((uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime);
  return ok;
}
}  // namespace

OsOutputFile::~OsOutputFile() { Discard(); }

bool OsOutputFile::Create(const char* name, const char* model) {
  return Open(name, /*allowDirect=*/true, model);
}

bool OsOutputFile::Open(const char* name, bool allowDirect, const char* model) {
  Discard();
  replacing_ = false;
  if (OsFaultDue(OsFault::Create)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  WideName wide(name);
  if (!wide) return false;
  // Anything but a file on a disk is written where it is, and only when the
  // caller allows it.
  auto openInPlace = [&](bool anyType) {
    if (!allowDirect) return false;
    HANDLE device = OpenDevice(wide.get(), anyType);
    if (device == INVALID_HANDLE_VALUE) return false;
    handle_ = AsOsHandle(device);
    direct_ = true;
    return true;
  };

  if (IsDeviceNamespace(name)) {
    return openInPlace(true);
  }

  // What the name is now. Reading attributes conflicts with no other
  // process's sharing, so a locked file is still seen as a file.
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  HANDLE probe = CreateFileW(wide.get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      // Not a file that is missing from a folder that exists: a device that
      // wants write access to open (CON), or a name that cannot be written.
      return openInPlace(false);
    }
    finalName_ = CopyString(name);
    // A new file takes its model's modification time, on Commit; Windows
    // has no permission bits to take.
    hasModelTime_ = model != nullptr && LastWriteTime(model, &modelTime_);
  } else if (GetFileType(probe) != FILE_TYPE_DISK) {
    // NUL, CON, a named pipe: renaming over it would be wrong or impossible.
    // Opening a named pipe waits for its reader, so only the saving stage may.
    CloseHandle(probe);
    return openInPlace(false);
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    bool replaceable = GetFileInformationByHandle(probe, &info) != 0 &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
    if (replaceable) {
      replacing_ = true;
      if (info.dwFileAttributes & KeptAttributes) attributes = info.dwFileAttributes & KeptAttributes;
      // A symbolic link is followed: the file it points to is replaced and
      // the link stays, as on Linux.
      DWORD own = GetFileAttributesW(wide.get());
      if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT)) {
        constexpr DWORD TargetCapacity = PendingCapacity - 64;
        auto* target = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * TargetCapacity));
        DWORD length = target == nullptr ? 0
                                         : GetFinalPathNameByHandleW(probe, target, TargetCapacity,
                                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length > 0 && length < TargetCapacity) finalName_ = Utf8FromWide(target);
        free(target);
      } else {
        finalName_ = CopyString(name);
      }
    }
    CloseHandle(probe);
    // A folder or a read-only file cannot be replaced: refused before any
    // temporary file exists, with the reason Windows gives for writing it.
    if (!replaceable) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  if (finalName_ == nullptr) return false;

  const size_t folder = FolderLength(finalName_);
  temporaryName_ = static_cast<char*>(malloc(folder + OsTemporaryNameBytes));
  if (temporaryName_ == nullptr) {
    Discard();
    return false;
  }
  InstallInterruptHandler();
  struct Try {
    OsOutputFile* file;
    DWORD attributes;
  } tries{this, attributes};
  auto create = [](void* context, const char* temporary) -> OsTemporaryTry {
    Try& tried = *static_cast<Try*>(context);
    WideName wideTemporary(temporary);
    if (!wideTemporary || wcslen(wideTemporary.get()) >= PendingCapacity) return OsTemporaryTry::Failed;
    AcquireSRWLockExclusive(&pendingLock);
    // Delete sharing lets the interruption handler remove the file while
    // this handle is open.
    HANDLE file = CreateFileW(wideTemporary.get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, tried.attributes, nullptr);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
      wcscpy(pendingTemporary, wideTemporary.get());
      hasPendingTemporary = true;
      tried.file->handle_ = AsOsHandle(file);
    }
    ReleaseSRWLockExclusive(&pendingLock);
    if (file != INVALID_HANDLE_VALUE) return OsTemporaryTry::Created;
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? OsTemporaryTry::NameTaken
                                                                       : OsTemporaryTry::Failed;
  };
  OsCreateTemporary(temporaryName_, finalName_, folder, RandomBits, create, &tries);
  if (handle_ == OsNoHandle) {
    free(temporaryName_);
    temporaryName_ = nullptr;
    Discard();
    return false;
  }
  return true;
}

namespace {
// Writes every byte, in calls of at most MostPerCall: at the file's current
// end, or with `at` from that offset on (a positioned write, which moves no
// other thread's bytes). On a handle opened for synchronous access each call
// returns when its bytes are written, and several threads may write to one
// handle at once, each at its own offsets.
bool WriteAll(HANDLE file, const void* bytes, uint64_t length, const uint64_t* at) {
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  uint64_t offset = at == nullptr ? 0 : *at;
  while (length > 0) {
    DWORD piece = static_cast<DWORD>(length < MostPerCall ? length : MostPerCall);
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(file, from, piece, &written, at == nullptr ? nullptr : &position) || written == 0)
      return WriteFailed();
    from += written;
    offset += written;
    length -= written;
  }
  return true;
}

// An injected write failure, which fails as a full disk does.
bool WriteRefused() {
  if (!OsFaultDue(OsFault::Write)) return false;
  SetLastError(ERROR_DISK_FULL);
  return true;
}
}  // namespace

bool OsOutputFile::Write(const void* bytes, uint64_t length) {
  return handle_ != OsNoHandle && !WriteRefused() && WriteAll(AsHandle(handle_), bytes, length, nullptr);
}

bool OsOutputFile::WriteAt(uint64_t offset, const void* bytes, uint64_t length) {
  return handle_ != OsNoHandle && !direct_ && !WriteRefused() && WriteAll(AsHandle(handle_), bytes, length, &offset);
}

namespace {
// Whether `size` more bytes can be written to the open file without running
// out of room: the clusters are reserved (which leaves the file's size as it
// is), or, where the file system cannot reserve, the free space of the
// file's folder is looked at, with a margin for the file system's own.
bool ReserveSpace(HANDLE file, const char* name, uint64_t size) {
  FILE_ALLOCATION_INFO allocation;
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation)) return true;
  if (GetLastError() == ERROR_DISK_FULL) return false;
  char* folder = CopyString(name);
  if (folder == nullptr) return false;
  folder[FolderLength(folder)] = '\0';
  WideName wideFolder(folder[0] == '\0' ? "." : folder);
  free(folder);
  ULARGE_INTEGER available;
  return wideFolder && GetDiskFreeSpaceExW(wideFolder.get(), &available, nullptr, nullptr) &&
         available.QuadPart >= size + (size >> 6) + (uint64_t{1} << 20);
}
}  // namespace

// Every output of a known size on a disk goes in pieces, positioned writes
// from any thread, as on a Linux disk. No output is mapped here: the pages
// that PreferPages asks for are refused, and the result is made in memory.
OsOutputFile::Way OsOutputFile::CreateSized(const char* name, uint64_t size, const char* model) {
  if (size == 0 || !Open(name, /*allowDirect=*/false, model)) {
    Discard();
    return Way::InMemory;
  }
  if (OsFaultDue(OsFault::PreferPages)) {
    if (Map(size) != nullptr) return Way::Pages;
  } else if (ReserveSpace(AsHandle(handle_), temporaryName_, size)) {
    return Way::Pieces;
  }
  Discard();
  return Way::InMemory;
}

uint8_t* OsOutputFile::Map(uint64_t) { return nullptr; }
void OsOutputFile::ReleaseMapping() {}

bool OsOutputFile::Commit() {
  if (handle_ == OsNoHandle) return false;
  HANDLE file = AsHandle(handle_);
  handle_ = OsNoHandle;
  if (direct_) {
    direct_ = false;
    bool closed = OsFaultReplaces(OsFault::Close, CloseHandle(file), FALSE) != 0;
    free(finalName_);
    finalName_ = nullptr;
    return closed;
  }
  if (hasModelTime_) {
    // After the last write, which sets the time to now.
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(modelTime_));
    written.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(modelTime_) >> 32);
    SetFileTime(file, nullptr, nullptr, &written);
  }
  // When a file is replaced, the data must be on disk before the name points
  // at it, or a crash right after the move could leave an empty file where
  // the old one was. A new name can lose nothing that existed, so it is not
  // worth the wait, as on Linux (a fifth of an 800 MB compression under wine).
  bool ok = !replacing_ || OsFaultReplaces(OsFault::Sync, FlushFileBuffers(file), FALSE) != 0;
  ok = OsFaultReplaces(OsFault::Close, CloseHandle(file), FALSE) != 0 && ok;
  if (ok) {
    WideName from(temporaryName_);
    WideName to(finalName_);
    AcquireSRWLockExclusive(&pendingLock);
    // Fails, leaving the old file, when the target is locked by another
    // process or has become read-only or a folder meanwhile.
    ok = from && to && !OsFaultDue(OsFault::Rename) &&
         MoveFileExW(from.get(), to.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (ok) hasPendingTemporary = false;
    ReleaseSRWLockExclusive(&pendingLock);
  }
  return EndCommit(ok);
}

bool OsOutputFile::CreateStandardOutput() {
  Discard();
  if (OsFaultDue(OsFault::Create)) return false;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE own = INVALID_HANDLE_VALUE;
  if (output == nullptr || output == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), output, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  handle_ = AsOsHandle(own);
  direct_ = true;
  return true;
}

void OsOutputFile::Discard() {
  if (handle_ != OsNoHandle) CloseHandle(AsHandle(handle_));
  handle_ = OsNoHandle;
  direct_ = false;
  hasModelTime_ = false;
  if (temporaryName_ != nullptr) {
    WideName wide(temporaryName_);
    AcquireSRWLockExclusive(&pendingLock);
    if (wide) DeleteFileW(wide.get());
    hasPendingTemporary = false;
    ReleaseSRWLockExclusive(&pendingLock);
    free(temporaryName_);
    temporaryName_ = nullptr;
  }
  free(finalName_);
  finalName_ = nullptr;
}
