// POSIX implementation of the operating-system layer.
//
// Guarantees kept here: a failed console write never ends the process
// (SIGPIPE is ignored until the program asks to end by it); an output file appears under its name only complete,
// and a failure, a full disk, a file-size limit or SIGINT/SIGTERM/SIGHUP
// leave the old file and no temporary file behind; a signal the process
// inherited as ignored stays ignored; a memory block is released exactly
// once.
#include "platform/platform.h"

#include "platform/common.h"
#include "platform/workers.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {
// The most bytes one read or write call is asked for: Linux moves at most
// 0x7ffff000 bytes a call, and every length stays far inside ssize_t.
constexpr uint64_t MostPerCall = uint64_t{1} << 30;
}  // namespace

// ---- Process -----------------------------------------------------------------

// The words arrive as the bytes the caller gave, which is what file names are.
int OsRunProgram(int argc, char** argv, int (*program)(int argc, char** argv)) { return program(argc, argv); }

// ---- Console ---------------------------------------------------------------

OsHandle OsStandardInput() { return fcntl(STDIN_FILENO, F_GETFD) == -1 ? OsNoHandle : STDIN_FILENO; }
OsHandle OsStandardError() { return fcntl(STDERR_FILENO, F_GETFD) == -1 ? OsNoHandle : STDERR_FILENO; }
bool OsIsTerminal(OsHandle handle) { return handle != OsNoHandle && isatty(static_cast<int>(handle)) == 1; }

namespace {
// Whether SIGPIPE was ignored when the process started, found by the first
// call; every call leaves it ignored.
bool IgnorePipeSignal() {
  static const bool inheritedIgnored = signal(SIGPIPE, SIG_IGN) == SIG_IGN;
  return inheritedIgnored;
}
}  // namespace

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

namespace {
// The end of a failed write: a pipe without a reader is noted for
// OsReaderGone. Returns false.
bool WriteFailed() {
  if (errno == EPIPE) OsNoteReaderGone();
  return false;
}
}  // namespace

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

int OsCompareNoCase(const char* left, const char* right) {
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  for (;; ++left, ++right) {
    int difference = lower(static_cast<unsigned char>(*left)) - lower(static_cast<unsigned char>(*right));
    if (difference != 0 || *left == '\0') return difference;
  }
}

// ---- Memory blocks ---------------------------------------------------------

namespace {
// Large blocks ask for transparent huge pages: first-touch page faults are the
// dominant cost of a whole-file design, and 2 MiB pages cut them 512-fold.
constexpr uint64_t HugePageThreshold = uint64_t{4} << 20;
}  // namespace

namespace {
void ForgetMappedInput(const void* at);

// Unmapping a large mapping costs a page-table walk over every page, which
// munmap does on one core with the address space locked. Dropping the pages
// first, a slice per core (madvise holds the lock only shared), leaves
// munmap almost nothing to do. The memory is released either way.
struct DropJob {
  uint8_t* at;
  uint64_t size;
  int slices;
};

void DropSlice(void* context, int index) {
  const auto* job = static_cast<const DropJob*>(context);
  const uint64_t page = 4096;
  const uint64_t begin = job->size / page * static_cast<uint64_t>(index) / static_cast<uint64_t>(job->slices) * page;
  const uint64_t end = index + 1 == job->slices
                           ? job->size
                           : job->size / page * static_cast<uint64_t>(index + 1) / static_cast<uint64_t>(job->slices) * page;
  if (end > begin) madvise(job->at + begin, end - begin, MADV_DONTNEED);
}

void Unmap(uint8_t* at, uint64_t size) {
  constexpr uint64_t SliceBytes = uint64_t{4} << 20;
  int slices = static_cast<int>(std::min<uint64_t>(size / SliceBytes, static_cast<uint64_t>(bryllo::detail::UsableCores())));
  if (slices > 1) {
    DropJob job{at, size, slices};
    bryllo::detail::RunParallel(slices, DropSlice, &job);
  }
  munmap(at, size);
}
}  // namespace

void OsBlock::Release() {
  if (data_ != nullptr) {
    ForgetMappedInput(data_);
    Unmap(data_, mapped_);
  }
  data_ = nullptr;
  size_ = mapped_ = 0;
}

OsBlock OsAllocateBlock(uint64_t size) {
  OsBlock block;
  if (OsFaultDue(OsFault::Allocation)) return block;
  // A mapping of at least one page keeps a block of no bytes distinguishable
  // from a failed allocation.
  uint64_t mapped = size == 0 ? 1 : size;
  if (mapped > SIZE_MAX / 2) return block;
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return block;
  if (size >= HugePageThreshold) madvise(memory, mapped, MADV_HUGEPAGE);
  block.data_ = static_cast<uint8_t*>(memory);
  block.size_ = size;
  block.mapped_ = mapped;
  return block;
}

// ---- Input files -----------------------------------------------------------

namespace {
// Reads until `length` bytes have arrived or the file ends; returns the count,
// -1 on a read error. With an offset the bytes are read from there (a
// positioned read, for pieces read side by side); without one, from the
// current position, which is all a pipe has.
constexpr int64_t CurrentPosition = -1;

int64_t ReadFully(int descriptor, uint8_t* into, uint64_t length, int64_t offset = CurrentPosition) {
  uint64_t done = 0;
  // An injected short read ends the file one byte early.
  if (length > 0 && OsFaultDue(OsFault::ShortRead)) --length;
  while (done < length) {
    uint64_t chunk = length - done;
    if (chunk > MostPerCall) chunk = MostPerCall;
    ssize_t got = offset == CurrentPosition
                      ? read(descriptor, into + done, chunk)
                      : pread(descriptor, into + done, chunk, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(done);
}

// A large file is read in pieces, one thread and one positioned read per
// piece, so that the kernel's first touch of the fresh block (zeroing its
// pages, which costs as much as the copy) is spread over the cores. Pieces
// start on huge-page boundaries (those of the block too, as the kernel
// aligns large mappings to them), so threads seldom fault in one page.
constexpr uint64_t ReadPieceBytes = uint64_t{4} << 20;
constexpr uint64_t PieceAlignment = uint64_t{2} << 20;
constexpr int MaxReadPieces = 64;

struct ParallelRead {
  int descriptor;
  uint8_t* block;
  uint64_t begin[MaxReadPieces + 1];
  bool complete[MaxReadPieces];
};

void ReadPiece(void* context, int k) {
  auto* job = static_cast<ParallelRead*>(context);
  const uint64_t length = job->begin[k + 1] - job->begin[k];
  job->complete[k] = ReadFully(job->descriptor, job->block + job->begin[k], length,
                               static_cast<int64_t>(job->begin[k])) ==
                     static_cast<int64_t>(length);
}

// Reads exactly `size` bytes from the start of the file; false when it is
// shorter or a read fails, so a file truncated meanwhile never gives a block.
bool ReadWhole(int descriptor, uint8_t* block, uint64_t size) {
  uint64_t pieces = size / ReadPieceBytes;
  const uint64_t cores = static_cast<uint64_t>(bryllo::detail::UsableCores());
  if (pieces > cores) pieces = cores;
  if (pieces > MaxReadPieces) pieces = MaxReadPieces;
  if (pieces < 2) return ReadFully(descriptor, block, size) == static_cast<int64_t>(size);
  ParallelRead job;
  job.descriptor = descriptor;
  job.block = block;
  for (uint64_t k = 0; k < pieces; ++k) job.begin[k] = size / pieces * k / PieceAlignment * PieceAlignment;
  job.begin[pieces] = size;
  bryllo::detail::RunParallel(static_cast<int>(pieces), ReadPiece, &job);
  for (uint64_t k = 0; k < pieces; ++k)
    if (!job.complete[k]) return false;
  return true;
}

// A pipe holds 64 KiB unless asked for more: each read then takes at most
// that, and the writer waits for every one. A pipe of a MiB (what Linux
// grants without privilege) lets both sides run in large steps. A hint
// only: a pipe that cannot grow is read as it is.
constexpr int LargePipeBytes = 1 << 20;
void EnlargePipe(int descriptor) {
#ifdef F_SETPIPE_SZ
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode) && fcntl(descriptor, F_GETPIPE_SZ) < LargePipeBytes)
    fcntl(descriptor, F_SETPIPE_SZ, LargePipeBytes);
#else
  (void)descriptor;
#endif
}

// A pipe's reader holds the pipe's lock while it copies into the block, so
// a page of the block first touched there (zeroed by the kernel, 2 MiB at a
// time for a huge page) keeps the writer spinning on the lock as long, and
// the zeroing, which costs as much as the copy, runs on one core. The block
// is therefore read in steps, the pages of each first touched by every core
// at once, in pieces that start on huge-page boundaries, as ReadWhole's do.
constexpr uint64_t StreamStepBytes = uint64_t{16} << 20;
constexpr uint64_t TouchPieceBytes = uint64_t{4} << 20;

// Faults in the pages of the untouched bytes [at, at + length) for writing.
void TouchPages(uint8_t* at, uint64_t length) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
#ifdef MADV_POPULATE_WRITE
  // The first page may hold bytes already read: populating keeps them.
  const uintptr_t first = reinterpret_cast<uintptr_t>(at) / page * page;
  if (madvise(reinterpret_cast<void*>(first), reinterpret_cast<uintptr_t>(at) + length - first, MADV_POPULATE_WRITE) ==
      0)
    return;
#endif
  for (uint64_t k = 0; k < length; k += page) static_cast<volatile uint8_t*>(at)[k] = 0;
}

struct TouchJob {
  uint8_t* at;
  uint64_t length;
};

void TouchPiece(void* context, int index) {
  const auto* job = static_cast<const TouchJob*>(context);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(job->at);
  const uintptr_t end = begin + job->length;
  const uintptr_t from = std::max(begin, (begin / TouchPieceBytes + static_cast<uintptr_t>(index)) * TouchPieceBytes);
  const uintptr_t to = std::min(end, (begin / TouchPieceBytes + static_cast<uintptr_t>(index) + 1) * TouchPieceBytes);
  if (from < to) TouchPages(reinterpret_cast<uint8_t*>(from), to - from);
}

void TouchInParallel(uint8_t* at, uint64_t length) {
  TouchJob job{at, length};
  const uintptr_t begin = reinterpret_cast<uintptr_t>(at);
  const uint64_t pieces = (begin + length + TouchPieceBytes - 1) / TouchPieceBytes - begin / TouchPieceBytes;
  bryllo::detail::RunParallel(static_cast<int>(pieces), TouchPiece, &job);
}

// A pipe, FIFO or character device is read to its end.
int64_t ReadStreamPiece(void* context, uint8_t* into, uint64_t length) {
  const int descriptor = *static_cast<int*>(context);
  uint64_t done = 0;
  while (done < length) {
    const uint64_t step = std::min(StreamStepBytes, length - done);
    TouchInParallel(into + done, step);
    const int64_t got = ReadFully(descriptor, into + done, step);
    if (got < 0) return -1;
    done += static_cast<uint64_t>(got);
    if (static_cast<uint64_t>(got) < step) break;
  }
  return static_cast<int64_t>(done);
}
}  // namespace

// ---- Faults in mapped files ----------------------------------------------

namespace {
// The mapped ranges an access fault may lie in: the input and the output.
MappedRange mappedInput, mappedOutput;
void (*mappedFaultReport)(bool output) = nullptr;
int mappedFaultExitCode = 0;
std::atomic<bool> mappedFaultTaken{false};

void RemovePendingTemporary();

void OnAccessFault(int signalNumber, siginfo_t* info, void*) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  const bool output = mappedOutput.Holds(address);
  if (mappedFaultReport == nullptr || (!output && !mappedInput.Holds(address))) {
    // Not a file cut short under us: the fault ends the process as it would
    // have without this handler, when the faulting access runs again.
    signal(signalNumber, SIG_DFL);
    return;
  }
  // One report however many threads fault; the others wait for the end.
  if (mappedFaultTaken.exchange(true)) {
    for (;;) pause();
  }
  RemovePendingTemporary();
  mappedFaultReport(output);
  _exit(mappedFaultExitCode);
}

void InstallAccessFaultHandler() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = OnAccessFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

// Inputs from this size on are mapped; smaller ones cost a read no more than
// a mapping does.
constexpr uint64_t MapInputBytes = uint64_t{1} << 20;

void ForgetMappedInput(const void* at) {
  if (mappedInput.begin.load() == reinterpret_cast<uintptr_t>(at)) mappedInput.Clear();
}
}  // namespace

struct OsBlockAccess {
  // Maps `size` bytes of the open file read-only into `block`: page-cache
  // pages, shared with every other reader, no private copy. A file cut short
  // later faults on access, which OnAccessFault reports.
  static bool MapReadOnly(int descriptor, uint64_t size, OsBlock* block) {
    if (size > SIZE_MAX / 2) return false;
    void* memory = mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
    if (memory == MAP_FAILED) return false;
    // The coder reads the input front to back, twice, on every core.
    madvise(memory, size, MADV_WILLNEED);
    InstallAccessFaultHandler();
    *block = OsBlock{};
    mappedInput.Set(memory, size);
    block->data_ = static_cast<uint8_t*>(memory);
    block->size_ = size;
    block->mapped_ = size;
    return true;
  }

  // Grows or shrinks an anonymous block with mremap: the pages move with
  // their page-table entries, and the bytes are never copied.
  static bool Resize(OsBlock* block, uint64_t size) {
    if (size > block->size_ && OsFaultDue(OsFault::Allocation)) return false;
    const uint64_t mapped = size == 0 ? 1 : size;
    if (mapped > SIZE_MAX / 2) return false;
    void* memory = mremap(block->data_, block->mapped_, mapped, MREMAP_MAYMOVE);
    if (memory == MAP_FAILED) return false;
    if (size >= HugePageThreshold) madvise(memory, mapped, MADV_HUGEPAGE);
    block->data_ = static_cast<uint8_t*>(memory);
    block->size_ = size;
    block->mapped_ = mapped;
    return true;
  }
};

// A mapping grows where it stands or moves whole, so nothing is reserved.
OsBlock OsReserveGrowing(uint64_t) { return OsAllocateBlock(0); }

bool OsResizeGrowing(OsBlock* block, uint64_t size) { return OsBlockAccess::Resize(block, size); }

void OsOnMappedFault(void (*report)(bool output), int exitCode) {
  OsLocalTime();  // the offset from universal time, for the report's prefix
  mappedFaultExitCode = exitCode;
  mappedFaultReport = report;
}

namespace {
// Reads the open input whole; the descriptor stays open.
OsReadResult ReadDescriptor(int descriptor, uint64_t sizeLimit, OsBlock* contents) {
  struct stat status {};
  OsReadResult result = OsReadResult::Ok;
  if (fstat(descriptor, &status) != 0) {
    result = OsReadResult::ReadFailed;
  } else if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;  // the reason a reader of the name is told
    result = OsReadResult::OpenFailed;
  } else if (!S_ISREG(status.st_mode)) {
    EnlargePipe(descriptor);
    result = OsReadStream(ReadStreamPiece, &descriptor, sizeLimit, contents);
  } else if (static_cast<uint64_t>(status.st_size) > sizeLimit) {
    result = OsReadResult::TooLarge;
  } else if (static_cast<uint64_t>(status.st_size) >= MapInputBytes && !OsFaultDue(OsFault::Map) &&
             OsBlockAccess::MapReadOnly(descriptor, static_cast<uint64_t>(status.st_size), contents)) {
    result = OsReadResult::Ok;
  } else {
    uint64_t size = static_cast<uint64_t>(status.st_size);
    OsBlock block = OsAllocateBlock(size);
    if (!block) {
      result = OsReadResult::NoMemory;
    } else if (!ReadWhole(descriptor, block.data(), size)) {
      // The file shrank under us or could not be read: never a partial block.
      result = OsReadResult::ReadFailed;
    } else {
      *contents = static_cast<OsBlock&&>(block);
    }
  }
  return result;
}
}  // namespace

OsReadResult OsReadWholeFile(const char* name, uint64_t sizeLimit, OsBlock* contents) {
  if (OsFaultDue(OsFault::Open)) return OsReadResult::OpenFailed;
  int descriptor = open(name, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return OsReadResult::OpenFailed;
  const OsReadResult result = ReadDescriptor(descriptor, sizeLimit, contents);
  const int reason = errno;
  close(descriptor);
  errno = reason;
  return result;
}

OsReadResult OsReadWholeStandardInput(uint64_t sizeLimit, OsBlock* contents) {
  return ReadDescriptor(STDIN_FILENO, sizeLimit, contents);
}

OsHandle OsOpenInput(const char* name) {
  if (OsFaultDue(OsFault::Open)) return OsNoHandle;
  const int descriptor = open(name, O_RDONLY | O_CLOEXEC);
  return descriptor < 0 ? OsNoHandle : descriptor;
}

void OsCloseInput(OsHandle input) {
  if (input != OsNoHandle) close(static_cast<int>(input));
}

int64_t OsReadSome(OsHandle input, uint8_t* into, uint64_t length) {
  if (length > MostPerCall) length = MostPerCall;
  EnlargePipe(static_cast<int>(input));
  for (;;) {
    const ssize_t got = read(static_cast<int>(input), into, length);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

OsNameKind OsKindOf(const char* name) {
  struct stat status {};
  if (stat(name, &status) != 0) return errno == ENOENT ? OsNameKind::Missing : OsNameKind::Other;
  if (S_ISREG(status.st_mode)) return OsNameKind::Regular;
  if (S_ISDIR(status.st_mode)) return OsNameKind::Folder;
  return OsNameKind::Other;
}

bool OsSameFile(const char* first, const char* second) {
  struct stat a {}, b {};
  return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool OsRemoveFile(const char* name) { return unlink(name) == 0; }

const char* OsFailureReason() { return strerror(errno); }

// ---- Output files ----------------------------------------------------------

namespace {
// The temporary file that an interruption must remove. Written only with the
// interrupting signals blocked, read only by the handler.
char pendingTemporary[PATH_MAX + 64];
volatile sig_atomic_t hasPendingTemporary = 0;

void RemovePendingTemporary() {
  if (hasPendingTemporary) unlink(pendingTemporary);
}

void RemovePendingAndDie(int signalNumber) {
  RemovePendingTemporary();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void BlockInterruptions(sigset_t* previous) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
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
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    if (sigaction(signalNumber, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
}

char* CopyString(const char* text) {
  size_t length = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(length));
  if (copy != nullptr) memcpy(copy, text, length);
  return copy;
}

// The path that writing to `name` really replaces: symbolic links are
// followed to the file they point to, even a link to a file not yet there.
// Returns a malloc'd string, or nullptr for a loop of links.
char* ResolveLinks(const char* name) {
  char* path = CopyString(name);
  for (int hop = 0; path != nullptr && hop < 40; ++hop) {
    struct stat status {};
    if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char target[PATH_MAX];
    ssize_t length = readlink(path, target, sizeof target - 1);
    if (length < 0) return path;
    target[length] = '\0';
    char* next;
    const char* slash = strrchr(path, '/');
    if (target[0] == '/' || slash == nullptr) {
      next = CopyString(target);
    } else {
      size_t folder = static_cast<size_t>(slash - path) + 1;
      next = static_cast<char*>(malloc(folder + static_cast<size_t>(length) + 1));
      if (next != nullptr) {
        memcpy(next, path, folder);
        memcpy(next + folder, target, static_cast<size_t>(length) + 1);
      }
    }
    free(path);
    path = next;
  }
  free(path);
  return nullptr;
}

// Gives the open file `from`'s owner and group where this user may, and its
// permission bits less set-user-ID and set-group-ID, which belonged to the
// content that was there and never carry over to new content. A group that
// could not be given gets no more than everyone else: the file would
// otherwise be open to a group that `from` never let in.
void TakeOwnerAndBits(int descriptor, const struct stat& from) {
  if (fchown(descriptor, from.st_uid, from.st_gid) != 0) {
    // An ordinary user cannot give a file away, but may give it one of the
    // user's own groups.
    [[maybe_unused]] const int grouped = fchown(descriptor, static_cast<uid_t>(-1), from.st_gid);
  }
  mode_t bits = from.st_mode & 01777;
  struct stat now {};
  if (fstat(descriptor, &now) != 0 || now.st_gid != from.st_gid) bits &= ~(070 & ~((bits & 07) << 3));
  fchmod(descriptor, bits);
}
}  // namespace

OsOutputFile::~OsOutputFile() { Discard(); }

bool OsOutputFile::Create(const char* name, const char* model) {
  return Open(name, /*allowDirect=*/true, model);
}

bool OsOutputFile::CreateStandardOutput() {
  Discard();
  if (OsFaultDue(OsFault::Create)) return false;
  handle_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  direct_ = handle_ >= 0;
  return direct_;
}

namespace {
// Measured on tmpfs: with one core a mapping's page faults cost more than
// writing the same bytes; with a handful they run side by side and win.
constexpr int PagesMinCores = 4;

bool InMemoryFileSystem(int descriptor) {
  struct statfs system {};
  return fstatfs(descriptor, &system) == 0 && (system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC);
}

// Whether `size` more bytes can be written to the open file without running
// out of room. A file system that allocates cheaply (ext4, xfs) reserves the
// blocks, which also sets the size; tmpfs would clear every page of a
// reservation on one core, so there the free space is only looked at.
bool ReserveSpace(int descriptor, uint64_t size) {
  if (!InMemoryFileSystem(descriptor)) {
    if (fallocate(descriptor, 0, 0, static_cast<off_t>(size)) == 0) return true;
    if (errno != EOPNOTSUPP) return false;  // no room, or past a file-size limit
  }
  struct statvfs space {};
  if (fstatvfs(descriptor, &space) != 0) return false;
  // A margin for the file system's own blocks; a tmpfs of no size limit
  // reports no blocks at all and is not mapped.
  const uint64_t available = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  return available >= size + (size >> 6) + (uint64_t{1} << 20);
}
}  // namespace

OsOutputFile::Way OsOutputFile::CreateSized(const char* name, uint64_t size, const char* model) {
  if (size == 0 || !Open(name, /*allowDirect=*/false, model)) {
    Discard();
    return Way::InMemory;
  }
  // The pages pay off where their faults run on several cores at once and
  // cost no disk: tmpfs on a machine of a few cores. On one core, and on a
  // disk, writing pieces costs less.
  const int descriptor = static_cast<int>(handle_);
  const bool pages = InMemoryFileSystem(descriptor) && bryllo::detail::UsableCores() >= PagesMinCores;
  if (!pages && !OsFaultDue(OsFault::PreferPages)) {
    if (ReserveSpace(descriptor, size)) return Way::Pieces;
  } else if (Map(size) != nullptr) {
    return Way::Pages;
  }
  Discard();
  return Way::InMemory;
}

// Each thread writes its own pieces, and the writes of one file then wait
// for each other at its lock. That still beats handing the pieces to one
// writer thread through a bounded queue, on one core as on fifteen: a
// hand-over costs a copy and a wake-up on each side, more than the wait.
bool OsOutputFile::WriteAt(uint64_t offset, const void* bytes, uint64_t length) {
  if (handle_ < 0 || OsFaultDue(OsFault::Write)) return false;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    const uint64_t chunk = std::min(length, MostPerCall);
    const ssize_t written = pwrite(static_cast<int>(handle_), from, chunk, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    from += written;
    offset += static_cast<uint64_t>(written);
    length -= static_cast<uint64_t>(written);
  }
  return true;
}

bool OsOutputFile::Open(const char* name, bool allowDirect, const char* model) {
  Discard();
  if (OsFaultDue(OsFault::Create)) return false;

  // What the name stands for, found by stat, which follows every link to the
  // object at its end. Resolving link texts would not do: /dev/stdout and
  // /dev/fd/N of a pipe are links to "pipe:[N]", which names nothing.
  struct stat status {};
  bool exists = stat(name, &status) == 0;
  if (!exists && errno != ENOENT) return false;  // e.g. a name inside a file, a loop of links
  if (exists && S_ISDIR(status.st_mode)) return false;
  if (exists && !S_ISREG(status.st_mode)) {
    // A device, FIFO, pipe or socket is written in place; renaming over it
    // would destroy it. Opening a FIFO waits for its reader, so only the
    // saving stage may.
    if (!allowDirect) return false;
    handle_ = open(name, O_WRONLY | O_CLOEXEC);
    direct_ = true;
    return handle_ >= 0;
  }

  // A regular file, or a new name: the rename replaces the path at the end
  // of the links. An existing file must be the very one the name stands
  // for; a link text that names another (as /proc/self/fd does for a file
  // deleted while open) is refused rather than written beside.
  finalName_ = ResolveLinks(name);
  if (finalName_ == nullptr) return false;
  if (exists) {
    struct stat replaced {};
    if (stat(finalName_, &replaced) != 0 || replaced.st_dev != status.st_dev || replaced.st_ino != status.st_ino) {
      Discard();
      return false;
    }
  }
  // A new file is made as a copy of its model, when that is a regular file.
  struct stat modelStatus {};
  const bool copying = !exists && model != nullptr && stat(model, &modelStatus) == 0 && S_ISREG(modelStatus.st_mode);

  const char* slash = strrchr(finalName_, '/');
  size_t folder = slash == nullptr ? 0 : static_cast<size_t>(slash - finalName_) + 1;
  if (folder + 32 > sizeof pendingTemporary) return false;
  temporaryName_ = static_cast<char*>(malloc(folder + 32));
  if (temporaryName_ == nullptr) return false;

  InstallInterruptHandlers();
  for (int attempt = 0; attempt < 100 && handle_ < 0; ++attempt) {
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) {
      random = (static_cast<uint64_t>(getpid()) << 32) ^ OsTickCount() ^ static_cast<uint64_t>(attempt);
    }
    memcpy(temporaryName_, finalName_, folder);
    snprintf(temporaryName_ + folder, 32, ".bryllo-%016llx", static_cast<unsigned long long>(random));
    sigset_t previous;
    BlockInterruptions(&previous);
    // A new file without a model gets 0666 less the umask, as any newly
    // created file does. One that takes another file's bits starts private
    // to its writer until it has them. Read and write: a shared mapping of
    // the file needs both.
    handle_ = open(temporaryName_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, exists || copying ? 0600 : 0666);
    if (handle_ >= 0) {
      strcpy(pendingTemporary, temporaryName_);
      hasPendingTemporary = 1;
    }
    int openError = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (handle_ < 0 && openError != EEXIST) break;
  }
  if (handle_ < 0) {
    free(temporaryName_);
    temporaryName_ = nullptr;
    return false;
  }
  replacing_ = exists;
  if (exists) {
    TakeOwnerAndBits(static_cast<int>(handle_), status);
  } else if (copying) {
    TakeOwnerAndBits(static_cast<int>(handle_), modelStatus);
    hasModelTime_ = true;
    modelTime_ = static_cast<int64_t>(modelStatus.st_mtim.tv_sec) * 1000000000 + modelStatus.st_mtim.tv_nsec;
  }
  return true;
}

bool OsOutputFile::Write(const void* bytes, uint64_t length) {
  if (handle_ < 0 || OsFaultDue(OsFault::Write)) return false;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    const uint64_t chunk = std::min(length, MostPerCall);
    ssize_t written = write(static_cast<int>(handle_), from, chunk);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return WriteFailed();
    from += written;
    length -= static_cast<uint64_t>(written);
  }
  return true;
}

bool OsOutputFile::Commit() {
  if (handle_ < 0) return false;
  if (direct_) {
    int result = OsFaultReplaces(OsFault::Close, close(static_cast<int>(handle_)), -1);
    handle_ = -1;
    direct_ = false;
    free(finalName_);
    finalName_ = nullptr;
    return result == 0;
  }
  ReleaseMapping();
  if (hasModelTime_) {
    // After the last write, which would set the time to now.
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modelTime_ / 1000000000 - (modelTime_ % 1000000000 < 0 ? 1 : 0));
    times[1].tv_nsec = static_cast<long>(modelTime_ - static_cast<int64_t>(times[1].tv_sec) * 1000000000);
    futimens(static_cast<int>(handle_), times);
  }
  // When a file is replaced, the data must be on disk before the name points
  // at it, or a crash right after the rename could leave an empty file where
  // the old one was. A new name can lose nothing that existed, so it is not
  // worth the wait (on a disk as long as the write itself).
  bool ok = !replacing_ || OsFaultReplaces(OsFault::Sync, fsync(static_cast<int>(handle_)), -1) == 0;
  ok = OsFaultReplaces(OsFault::Close, close(static_cast<int>(handle_)), -1) == 0 && ok;
  handle_ = -1;
  sigset_t previous;
  BlockInterruptions(&previous);
  if (ok) ok = !OsFaultDue(OsFault::Rename) && rename(temporaryName_, finalName_) == 0;
  if (ok) hasPendingTemporary = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return EndCommit(ok);
}

void OsOutputFile::Discard() {
  ReleaseMapping();
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  direct_ = false;
  hasModelTime_ = false;
  if (temporaryName_ != nullptr) {
    sigset_t previous;
    BlockInterruptions(&previous);
    unlink(temporaryName_);
    hasPendingTemporary = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    free(temporaryName_);
    temporaryName_ = nullptr;
  }
  free(finalName_);
  finalName_ = nullptr;
}


uint8_t* OsOutputFile::Map(uint64_t size) {
  if (handle_ < 0 || direct_ || mapped_ != nullptr || size == 0 || size > SIZE_MAX / 2 || OsFaultDue(OsFault::Map))
    return nullptr;
  const int descriptor = static_cast<int>(handle_);
  void* memory = MAP_FAILED;
  if (ReserveSpace(descriptor, size) && ftruncate(descriptor, static_cast<off_t>(size)) == 0)
    memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (memory == MAP_FAILED) {
    // Give back what was reserved. Should that fail too, the caller's Write
    // path writes exactly `size` bytes from the start, over the same length.
    [[maybe_unused]] const int shrunk = ftruncate(descriptor, 0);
    return nullptr;
  }
  InstallAccessFaultHandler();
  mappedOutput.Set(memory, size);
  mapped_ = static_cast<uint8_t*>(memory);
  mappedSize_ = size;
  return mapped_;
}

void OsOutputFile::ReleaseMapping() {
  if (mapped_ == nullptr) return;
  mappedOutput.Clear();
  Unmap(mapped_, mappedSize_);
  mapped_ = nullptr;
  mappedSize_ = 0;
}
