// Win32 implementation of the operating-system layer.
//
// Guarantees kept here: every word of the command line reaches the program
// as UTF-8, whatever the ANSI code page, and every file name is used as
// UTF-16; a failed console write never ends the process; an output file
// appears under its name only complete, and a failure, a full disk, a target
// that cannot be replaced, Ctrl-C, Ctrl-Break, a closed console window or a
// mapped input whose pages cannot be read leave the old file and no
// temporary file behind; a memory block, whether memory of its own or a view
// of a file, is released exactly once.
// rand_s, the runtime's door to the system's random source, is declared only
// when this is defined before the first runtime header.
#define _CRT_RAND_S
#include "platform/platform.h"

#include "platform/common.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
HANDLE AsHandle(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }
OsHandle AsOsHandle(HANDLE handle) { return reinterpret_cast<OsHandle>(handle); }

// ---- Names -------------------------------------------------------------------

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

char* CopyString(const char* text) {
  size_t length = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(length));
  if (copy != nullptr) memcpy(copy, text, length);
  return copy;
}

}  // namespace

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

namespace {
// The end of a failed write: a pipe without a reader is noted for
// OsReaderGone. Returns false.
bool WriteFailed() {
  const DWORD error = GetLastError();
  if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) OsNoteReaderGone();
  return false;
}
}  // namespace

// Windows has no signal for a lost reader: the process ends with the code.
void OsEndForLostReader(int exitCode) { std::_Exit(exitCode); }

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

int OsCompareNoCase(const char* left, const char* right) {
  // ASCII letters only, whatever the locale, as the option "-d" needs.
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  for (;; ++left, ++right) {
    int difference = lower(static_cast<unsigned char>(*left)) - lower(static_cast<unsigned char>(*right));
    if (difference != 0 || *left == '\0') return difference;
  }
}

// ---- Faults in mapped files ----------------------------------------------

namespace {
// The view of the mapped input, for the handler. Only the input is mapped
// here: outputs are written in pieces.
MappedRange mappedInput;
void (*mappedFaultReport)(bool output) = nullptr;
int mappedFaultExitCode = 0;
std::atomic<bool> mappedFaultTaken{false};

void RemovePendingTemporary();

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

// Inputs from this size on are mapped; smaller ones cost a read no more than
// a mapping does.
constexpr uint64_t MapInputBytes = uint64_t{1} << 20;

void ForgetMappedInput(const void* at) {
  if (mappedInput.begin.load() == reinterpret_cast<uintptr_t>(at)) mappedInput.Clear();
}
}  // namespace

void OsOnMappedFault(void (*report)(bool output), int exitCode) {
  mappedFaultExitCode = exitCode;
  mappedFaultReport = report;
}

// ---- Memory blocks ---------------------------------------------------------

void OsBlock::Release() {
  if (data_ != nullptr) {
    // A mapped input is a view of its file; every other block is memory of
    // its own.
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(data_, &region, sizeof region) != 0 && region.Type == MEM_MAPPED) {
      ForgetMappedInput(data_);
      UnmapViewOfFile(data_);
    } else {
      VirtualFree(data_, 0, MEM_RELEASE);
    }
  }
  data_ = nullptr;
  size_ = mapped_ = 0;
}

OsBlock OsAllocateBlock(uint64_t size) {
  OsBlock block;
  if (OsFaultDue(OsFault::Allocation)) return block;
  // At least one page keeps a block of no bytes distinguishable from a failed
  // allocation. Windows charges the whole block against the commit limit
  // now, so memory that could not be backed is refused here, not at a later
  // touch; the pages themselves still arrive zeroed at first touch.
  uint64_t mapped = size == 0 ? 1 : size;
  if (mapped > SIZE_MAX / 2) return block;
  void* memory = VirtualAlloc(nullptr, static_cast<SIZE_T>(mapped), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) return block;
  block.data_ = static_cast<uint8_t*>(memory);
  block.size_ = size;
  block.mapped_ = mapped;
  return block;
}

// A growing block is one reservation of address space for its largest size,
// whose pages are committed as it grows and given back as it shrinks: the
// bytes never move.
struct OsBlockAccess {
  // Maps `size` bytes of the open file read-only into `block`: the system's
  // file cache pages, shared with every other reader, no private copy. The
  // view keeps the file's section after the handles close. While the view
  // exists Windows refuses to cut the file short (ERROR_USER_MAPPED_FILE);
  // pages that cannot be read fault on access, which OnAccessFault reports.
  static bool MapReadOnly(HANDLE file, uint64_t size, OsBlock* block) {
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

  static OsBlock Reserve(uint64_t limit) {
    OsBlock block;
    if (OsFaultDue(OsFault::Allocation)) return block;
    const uint64_t reserved = limit == 0 ? 1 : limit;
    if (reserved > SIZE_MAX / 2) return block;
    void* memory = VirtualAlloc(nullptr, static_cast<SIZE_T>(reserved), MEM_RESERVE, PAGE_READWRITE);
    if (memory == nullptr) return block;
    block.data_ = static_cast<uint8_t*>(memory);
    return block;
  }

  // mapped_ counts the committed bytes, whole pages.
  static bool Resize(OsBlock* block, uint64_t size) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uint64_t page = system.dwPageSize;
    const uint64_t needed = ((size == 0 ? 1 : size) + page - 1) / page * page;
    if (needed > block->mapped_) {
      if (OsFaultDue(OsFault::Allocation)) return false;
      if (VirtualAlloc(block->data_ + block->mapped_, static_cast<SIZE_T>(needed - block->mapped_), MEM_COMMIT,
                       PAGE_READWRITE) == nullptr)
        return false;
    } else if (needed < block->mapped_) {
      VirtualFree(block->data_ + needed, static_cast<SIZE_T>(block->mapped_ - needed), MEM_DECOMMIT);
    }
    block->mapped_ = needed;
    block->size_ = size;
    return true;
  }
};

OsBlock OsReserveGrowing(uint64_t limit) { return OsBlockAccess::Reserve(limit); }

bool OsResizeGrowing(OsBlock* block, uint64_t size) { return OsBlockAccess::Resize(block, size); }

// ---- Input files -----------------------------------------------------------

namespace {
constexpr DWORD MostPerCall = DWORD{1} << 30;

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

// ---- Output files ----------------------------------------------------------

namespace {
// The temporary file that an interruption must remove, as UTF-16. Written
// only with pendingLock held, read by the handler with the lock held, so the
// handler never sees a half-written name. Names on Windows are at most 32767
// UTF-16 units.
constexpr size_t PendingCapacity = 32768 + 64;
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

void InstallInterruptHandler() {
  static std::atomic<bool> installed{false};
  if (!installed.exchange(true)) SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE);
}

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

  if (IsDeviceNamespace(name)) {
    if (!allowDirect) return false;
    HANDLE device = OpenDevice(wide.get(), true);
    if (device == INVALID_HANDLE_VALUE) return false;
    handle_ = AsOsHandle(device);
    direct_ = true;
    return true;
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
      if (!allowDirect) return false;
      HANDLE device = OpenDevice(wide.get(), false);
      if (device == INVALID_HANDLE_VALUE) return false;
      handle_ = AsOsHandle(device);
      direct_ = true;
      return true;
    }
    finalName_ = CopyString(name);
    // A new file takes its model's modification time, on Commit; Windows
    // has no permission bits to take.
    hasModelTime_ = model != nullptr && LastWriteTime(model, &modelTime_);
  } else if (GetFileType(probe) != FILE_TYPE_DISK) {
    // NUL, CON, a named pipe: renaming over it would be wrong or impossible.
    // Opening a named pipe waits for its reader, so only the saving stage may.
    CloseHandle(probe);
    if (!allowDirect) return false;
    HANDLE device = OpenDevice(wide.get(), false);
    if (device == INVALID_HANDLE_VALUE) return false;
    handle_ = AsOsHandle(device);
    direct_ = true;
    return true;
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
  temporaryName_ = static_cast<char*>(malloc(folder + 32));
  if (temporaryName_ == nullptr) {
    Discard();
    return false;
  }
  InstallInterruptHandler();
  for (int attempt = 0; attempt < 100 && handle_ == OsNoHandle; ++attempt) {
    memcpy(temporaryName_, finalName_, folder);
    snprintf(temporaryName_ + folder, 32, ".bryllo-%016llx", static_cast<unsigned long long>(RandomBits(attempt)));
    WideName wideTemporary(temporaryName_);
    if (!wideTemporary || wcslen(wideTemporary.get()) >= PendingCapacity) break;
    AcquireSRWLockExclusive(&pendingLock);
    // Delete sharing lets the interruption handler remove the file while
    // this handle is open.
    HANDLE file = CreateFileW(wideTemporary.get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, attributes, nullptr);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
      wcscpy(pendingTemporary, wideTemporary.get());
      hasPendingTemporary = true;
      handle_ = AsOsHandle(file);
    }
    ReleaseSRWLockExclusive(&pendingLock);
    if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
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
