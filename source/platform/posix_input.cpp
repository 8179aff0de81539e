// Input on POSIX: whole files, read or mapped, pipes read to their end, the
// input read in steps, and the faults in mapped files. Guarantees kept here:
// a file is read whole or not at all, never a partial block, even when it
// shrinks meanwhile; a mapped file cut short under the run is reported once,
// however many threads fault, and ends the process without its temporary
// file; any other fault ends the process as it would have without the
// handler.
#include "platform/platform.h"

#include "platform/posix_internal.h"
#include "platform/workers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

using namespace platform_posix;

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

namespace platform_posix {
// The mapped ranges an access fault may lie in: the input and the output.
MappedRange mappedInput, mappedOutput;
}  // namespace platform_posix

namespace {
void (*mappedFaultReport)(bool output) = nullptr;
int mappedFaultExitCode = 0;
std::atomic<bool> mappedFaultTaken{false};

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
}  // namespace

namespace platform_posix {
void InstallAccessFaultHandler() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = OnAccessFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

void ForgetMappedInput(const void* at) {
  if (mappedInput.begin.load() == reinterpret_cast<uintptr_t>(at)) mappedInput.Clear();
}
}  // namespace platform_posix

// Maps `size` bytes of the open file read-only into `block`: page-cache
// pages, shared with every other reader, no private copy. A file cut short
// later faults on access, which OnAccessFault reports.
bool OsBlockAccess::MapReadOnly(int descriptor, uint64_t size, OsBlock* block) {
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
