// Input on Win32: whole files, read or viewed, pipes and the console read
// to their end, and the faults in the viewed input. Guarantees kept here:
// a file is read whole or not at all, never a partial block, even when it
// shrinks meanwhile; a viewed input whose pages cannot be read is reported
// once, however many threads fault, and ends the process without its
// temporary file; any other fault is the program's own and ends it as it
// would have.
#include "platform/platform.h"

#include "platform/win32_internal.h"

#include <atomic>
#include <cstdint>

using namespace platform_win32;

// ---- Faults in mapped files ----------------------------------------------

namespace {
// The view of the mapped input, for the handler. Only the input is mapped
// here: outputs are written in pieces.
MappedRange mappedInput;
void (*mappedFaultReport)(bool output) = nullptr;
int mappedFaultExitCode = 0;
std::atomic<bool> mappedFaultTaken{false};

// Runs on the faulting thread, before any frame's own handling. A read the
// view allows can fault only when the file's pages cannot be had: Windows
// reports a disk or network read that failed as an in-page error, and wine
// reports a file cut short under its mapping (by a program outside wine) as
// an access violation. Any other fault, a write to the read-only view
// included, is the program's own and ends it as it would have.
LONG CALLBACK OnAccessFault(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  const bool pageFault = record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
                         record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
  if (!pageFault || record.NumberParameters < 2 || mappedFaultReport == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  constexpr ULONG_PTR ReadAccess = 0;  // the first parameter: 0 read, 1 write, 8 execute
  if (record.ExceptionInformation[0] != ReadAccess || !mappedInput.Holds(record.ExceptionInformation[1]))
    return EXCEPTION_CONTINUE_SEARCH;
  // One report however many threads fault; the others wait for the end.
  if (mappedFaultTaken.exchange(true)) {
    for (;;) Sleep(INFINITE);
  }
  RemovePendingTemporary();
  mappedFaultReport(false);
  // At once, as _exit: no other thread runs on into the missing pages.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(mappedFaultExitCode));
  return EXCEPTION_CONTINUE_SEARCH;
}

void InstallAccessFaultHandler() {
  static std::atomic<bool> installed{false};
  if (!installed.exchange(true)) AddVectoredExceptionHandler(1, OnAccessFault);
}
}  // namespace

namespace platform_win32 {
void ForgetMappedInput(const void* at) {
  if (mappedInput.begin.load() == reinterpret_cast<uintptr_t>(at)) mappedInput.Clear();
}
}  // namespace platform_win32

void OsOnMappedFault(void (*report)(bool output), int exitCode) {
  mappedFaultExitCode = exitCode;
  mappedFaultReport = report;
}

// Maps `size` bytes of the open file read-only into `block`: the system's
// file cache pages, shared with every other reader, no private copy. The
// view keeps the file's section after the handles close. While the view
// exists Windows refuses to cut the file short (ERROR_USER_MAPPED_FILE);
// pages that cannot be read fault on access, which OnAccessFault reports.
bool OsBlockAccess::MapReadOnly(HANDLE file, uint64_t size, OsBlock* block) {
  if (size > SIZE_MAX / 2) return false;
  HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return false;
  // Fails when the file has become shorter than `size` meanwhile; the
  // read that follows then finds it short too.
  void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  CloseHandle(section);
  if (view == nullptr) return false;
  InstallAccessFaultHandler();
  *block = OsBlock{};
  mappedInput.Set(view, size);
  block->data_ = static_cast<uint8_t*>(view);
  block->size_ = size;
  block->mapped_ = size;
  return true;
}

// ---- Input files -----------------------------------------------------------

namespace {
// Reads until `length` bytes have arrived or the input ends; returns the
// count, -1 on a read error. A pipe whose writer has closed has ended.
int64_t ReadFully(HANDLE file, uint8_t* into, uint64_t length) {
  uint64_t done = 0;
  // An injected short read ends the input one byte early.
  if (length > 0 && OsFaultDue(OsFault::ShortRead)) --length;
  while (done < length) {
    DWORD piece = static_cast<DWORD>(length - done < MostPerCall ? length - done : MostPerCall);
    DWORD got = 0;
    if (!ReadFile(file, into + done, piece, &got, nullptr)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

// A pipe, the console or a device is read to its end.
int64_t ReadStreamPiece(void* context, uint8_t* into, uint64_t length) {
  return ReadFully(*static_cast<HANDLE*>(context), into, length);
}

OsReadResult ReadDiskFile(HANDLE file, uint64_t sizeLimit, OsBlock* contents) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return OsReadResult::ReadFailed;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return OsReadResult::OpenFailed;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) return OsReadResult::ReadFailed;
  const uint64_t bytes = static_cast<uint64_t>(size.QuadPart);
  if (bytes > sizeLimit) return OsReadResult::TooLarge;
  if (bytes >= MapInputBytes && !OsFaultDue(OsFault::Map) && OsBlockAccess::MapReadOnly(file, bytes, contents))
    return OsReadResult::Ok;
  OsBlock block = OsAllocateBlock(bytes);
  if (!block) return OsReadResult::NoMemory;
  // Exactly the size, or nothing: a file that shrank meanwhile or could not
  // be read never gives a partial block.
  if (ReadFully(file, block.data(), bytes) != static_cast<int64_t>(bytes)) return OsReadResult::ReadFailed;
  *contents = static_cast<OsBlock&&>(block);
  return OsReadResult::Ok;
}
}  // namespace

OsReadResult OsReadWholeFile(const char* name, uint64_t sizeLimit, OsBlock* contents) {
  if (OsFaultDue(OsFault::Open)) return OsReadResult::OpenFailed;
  WideName wide(name);
  if (!wide) return OsReadResult::OpenFailed;
  // A folder cannot be opened this way (no backup semantics) and so is
  // OpenFailed, as on Linux. Writers may keep the file open meanwhile.
  HANDLE file = CreateFileW(wide.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OsReadResult::OpenFailed;
  OsReadResult result = GetFileType(file) == FILE_TYPE_DISK ? ReadDiskFile(file, sizeLimit, contents)
                                                             : OsReadStream(ReadStreamPiece, &file, sizeLimit, contents);
  CloseHandle(file);
  return result;
}

OsReadResult OsReadWholeStandardInput(uint64_t sizeLimit, OsBlock* contents) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return OsReadResult::OpenFailed;
  return GetFileType(input) == FILE_TYPE_DISK ? ReadDiskFile(input, sizeLimit, contents)
                                              : OsReadStream(ReadStreamPiece, &input, sizeLimit, contents);
}

OsHandle OsOpenInput(const char* name) {
  if (OsFaultDue(OsFault::Open)) return OsNoHandle;
  WideName wide(name);
  if (!wide) return OsNoHandle;
  HANDLE file = CreateFileW(wide.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return file == INVALID_HANDLE_VALUE ? OsNoHandle : AsOsHandle(file);
}

void OsCloseInput(OsHandle input) {
  if (input != OsNoHandle) CloseHandle(AsHandle(input));
}

int64_t OsReadSome(OsHandle input, uint8_t* into, uint64_t length) {
  DWORD got = 0;
  const DWORD piece = static_cast<DWORD>(length < MostPerCall ? length : MostPerCall);
  if (!ReadFile(AsHandle(input), into, piece, &got, nullptr)) {
    const DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}
