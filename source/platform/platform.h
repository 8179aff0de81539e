// The operating-system layer: the only code in the program that calls the
// operating system. One implementation per system (posix_*.cpp with
// linux_*.cpp, win32_*.cpp), each split into a file per concern (console,
// memory, input, output, process, names), both behind this interface, with
// what they share in common.cpp. The worker threads, which the installed
// library carries, have their own interface (workers.h, threads.h).
//
// It offers exactly the operations the rest of the program relies on: the
// command line; the standard streams, terminals, text colour and whether a
// reader went away; local time of day and a wrapping millisecond tick
// counter; ASCII case-insensitive comparison; memory blocks; whole-file
// and streamed input; names (their kind, sameness, removal); safe output
// files; and the report of faults in mapped files. Every operation reports
// failure through its result; none of them prints anything. Tests inject
// faults here (a failing allocation, a short read, a full disk) without
// exhausting the machine.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Process -----------------------------------------------------------------

// Calls `program` with the command line as UTF-8 words, the program's name
// first, and returns its result as the exit code. Any file name the system
// allows arrives intact (on Windows the line is taken as UTF-16).
int OsRunProgram(int argc, char** argv, int (*program)(int argc, char** argv));

// ---- Console ---------------------------------------------------------------

// A handle of the operating system as an integer: a descriptor on POSIX, a
// HANDLE on Windows. OsNoHandle is the value of no handle: a closed standard
// stream, an input that cannot be opened.
using OsHandle = intptr_t;
constexpr OsHandle OsNoHandle = -1;
OsHandle OsStandardOutput();

// Standard input and standard error, or OsNoHandle when closed.
OsHandle OsStandardInput();
OsHandle OsStandardError();
bool OsIsTerminal(OsHandle handle);
// A terminal on which a line can be drawn again in place: TERM set and not
// "dumb", as for colour (NO_COLOR asks for no colour, not for no redrawing).
bool OsTerminalCanRedraw(OsHandle console);

// Writes the bytes, retrying short writes and interrupted calls; false when
// a write failed (a full disk, a pipe without a reader), with its reason
// for OsFailureReason. Never ends the process: where the console is only
// informational the caller ignores the result, and the run goes on.
bool OsConsoleWrite(OsHandle console, const char* text, size_t length);

// Whether any write of this process, to the console or to an output file,
// has failed because the pipe or FIFO it went to had lost its reader.
bool OsReaderGone();
// Ends the process as a write to a pipe without a reader ends gzip or cat:
// on POSIX by SIGPIPE (status 141 in a shell), unless the process was
// started with SIGPIPE ignored, which asks for a plain exit; on Windows,
// which has no such signal, with `exitCode`. Nothing is flushed or removed,
// so the caller must hold no output file under construction.
[[noreturn]] void OsEndForLostReader(int exitCode);

// Text attributes in the console's own encoding: bits 0-3 the foreground
// (blue 1, green 2, red 4, intensity 8), bits 4-7 the background; the whole
// word is replaced. Only a console or terminal that shows colour is changed
// (on POSIX: TERM set and not "dumb", and NO_COLOR unset or empty); a file or
// a pipe gets the text alone. OsRestoreTextAttributes returns to
// what was in force before the first change.
void OsSetTextAttributes(OsHandle console, uint16_t attributes);
void OsRestoreTextAttributes(OsHandle console);

struct OsTimeOfDay {
  uint16_t hour;    // 0 to 23
  uint16_t minute;  // 0 to 59
  uint16_t second;  // 0 to 60 (a leap second)
};
OsTimeOfDay OsLocalTime();
// The same with only calls that are safe in a signal handler: the clock, and
// the offset from universal time that OsLocalTime or OsOnMappedFault last
// found.
OsTimeOfDay OsLocalTimeInSignal();

// Milliseconds of a monotonic clock, truncated to 32 bits: it wraps after
// 2^32 ms, so elapsed time is the unsigned 32-bit difference of two readings.
uint32_t OsTickCount();

// 0 when the two strings are equal ignoring ASCII letter case.
int OsCompareNoCase(const char* left, const char* right);

// ---- Memory blocks ---------------------------------------------------------

// Owns one block of memory from the operating system. Pages of the block are
// taken on first touch, so a large block that is never written costs address
// space only. Moving transfers ownership; the block is released exactly once.
class OsBlock {
 public:
  OsBlock() = default;
  OsBlock(OsBlock&& other) noexcept;
  OsBlock& operator=(OsBlock&& other) noexcept;
  OsBlock(const OsBlock&) = delete;
  OsBlock& operator=(const OsBlock&) = delete;
  ~OsBlock();

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  void Release();

 private:
  friend OsBlock OsAllocateBlock(uint64_t size);
  friend struct OsBlockAccess;  // each system's layer, for blocks of its own kinds
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t mapped_ = 0;
};

// A zero-filled block of the asked size, or an empty OsBlock when the memory
// cannot be had. A size of 0 gives a valid block of no bytes.
OsBlock OsAllocateBlock(uint64_t size);

// ---- Faults, for tests ------------------------------------------------------

// Test seam: the operations of this kind numbered `count` to count + times
// - 1 from now on (1 = the next) fail as the operating system would fail
// them, and every other one succeeds. A count of 0 turns the fault off.
// PreferPages is no failure but a switch of the same kind: the outputs it
// reaches take the pages where they would have taken pieces.
enum class OsFault {
  Allocation,   // OsAllocateBlock gives an empty block
  Open,         // an input cannot be opened
  ShortRead,    // a read returns fewer bytes than the file's size
  Create,       // the output (its temporary file) cannot be created
  Write,        // a write to the output fails: a full disk
  Sync,         // the output's data cannot be made durable (the call runs; its result is failure)
  Close,        // the output cannot be closed, its last data lost (the call runs; its result is failure)
  Rename,       // the finished output cannot take the name
  Map,          // a file cannot be mapped: input and output take the copying path
  PreferPages,  // an output that would be written in pieces is mapped instead, on any file system
  Kinds,        // no kind: the number of kinds before it
};
void OsInjectFault(OsFault fault, unsigned count, unsigned times = 1);
void OsClearFaults();

// ---- Faults in mapped files ----------------------------------------------
//
// A large regular input is read through a read-only mapping of the file, and
// an output may be written through one (OsOutputFile::Map). A file that
// another process cuts short under the mapping, or a disk that fails its
// pages, then shows as an access fault instead of a failed call. With a
// report set, such a fault calls it once, on the faulting thread, with true
// for the output and false for the input; the temporary file is removed and
// the process ends with `exitCode`. The report runs in the signal handler,
// so it may make only calls that are safe there (OsLocalTimeInSignal,
// OsConsoleWrite), and the other threads may be anywhere in their work.
void OsOnMappedFault(void (*report)(bool output), int exitCode);

// ---- Input files -----------------------------------------------------------

enum class OsReadResult {
  Ok,
  OpenFailed,   // missing, a folder, no permission
  ReadFailed,   // size unknown, read error, or the file changed size
  TooLarge,     // larger than the size limit the caller gave
  NoMemory,     // the block for the contents could not be had
};

// Reads the named file whole into a new block of exactly its size. The file
// is open only during the call. On any result but Ok the block stays empty.
// A large regular file is mapped read-only rather than copied: the block
// then costs no private memory, and the caller must not write to it.
OsReadResult OsReadWholeFile(const char* name, uint64_t sizeLimit, OsBlock* contents);

// Reads standard input whole, as OsReadWholeFile reads a file.
OsReadResult OsReadWholeStandardInput(uint64_t sizeLimit, OsBlock* contents);
// Opens a named input for OsReadSome (a FIFO, a device, a file), or gives
// OsNoHandle; OsCloseInput ends it.
OsHandle OsOpenInput(const char* name);
void OsCloseInput(OsHandle input);
// Reads what has arrived, up to `length` bytes, waiting for at least one:
// the count, 0 at the end of the input, -1 on a read error. A pipe, here
// and in the whole reads above, is first asked to hold a MiB, so that it
// is read in large steps.
int64_t OsReadSome(OsHandle input, uint8_t* into, uint64_t length);

// ---- Names -------------------------------------------------------------------

// What a name stands for, every link followed. Other: a device, FIFO or
// socket, or a name that cannot be looked at.
enum class OsNameKind { Missing, Regular, Folder, Other };
OsNameKind OsKindOf(const char* name);
// What standard input is: Regular for a file on a disk, Missing when it is
// closed, Other for a pipe, a terminal or a device.
OsNameKind OsKindOfStandardInput();
// Whether both names stand for one file (of any kind).
bool OsSameFile(const char* first, const char* second);
bool OsRemoveFile(const char* name);
// The system's text for the reason the last call of this layer failed on
// this thread ("No such file or directory"), never null.
const char* OsFailureReason();

// ---- Output files ----------------------------------------------------------

// One output file under construction. A regular file (new, or replacing one
// that exists) is written into a temporary file beside it and moved over the
// name only by Commit, so the old file survives every failure and an
// interruption. A name that is a device or a FIFO is written directly. The
// destructor discards whatever was not committed.
class OsOutputFile {
 public:
  OsOutputFile() = default;
  OsOutputFile(const OsOutputFile&) = delete;
  OsOutputFile& operator=(const OsOutputFile&) = delete;
  ~OsOutputFile();

  // Prepares the output; false when it cannot be created (a missing folder, a
  // name that is a folder or lies inside a file, no permission). What the
  // name stands for, every link followed, decides: a regular file is
  // replaced, a new name is made, anything else (a device, a FIFO, a pipe
  // reached through /dev/stdout or /dev/fd/N) is written in place.
  // A replaced file keeps its own permission bits, less set-user-ID and
  // set-group-ID, which belonged to the old content. A new file is made as
  // a copy of `model` would be, when that names a regular file: its
  // permission bits (less those two), its owner and group where allowed,
  // and on Commit its modification time; otherwise it gets 0666 less the
  // umask. A group that the file cannot be given gets no more permission
  // than others. On Windows a new file takes the model's modification time
  // alone.
  bool Create(const char* name, const char* model = nullptr);
  // An output written straight to standard output, whatever it is; Commit
  // leaves standard output itself open.
  bool CreateStandardOutput();
  // Writes one piece at the current end; false on any failure or short write.
  bool Write(const void* bytes, uint64_t length);
  // Create for an output of exactly `size` bytes that is filled before the
  // saving stage, in the way the file system takes it best:
  //   Pages     Pages() gives the file's bytes as memory to fill in place
  //             (tmpfs, where page faults run on every core at once);
  //   Pieces    WriteAt, from any number of threads, each byte once (a
  //             disk, where buffered writes beat faulting in a mapping);
  //   InMemory  nothing was created: a device or FIFO (not even opened), a
  //             file that cannot be created, too little free space, a
  //             file-size limit, a refused mapping. The caller makes the
  //             result in memory of its own and then takes the Create and
  //             Write path, which reports such failures as they come.
  // For Pages and Pieces the space is reserved, or known to be free, first,
  // so filling the file does not run out of disk. Commit as after Write.
  enum class Way { Pages, Pieces, InMemory };
  Way CreateSized(const char* name, uint64_t size, const char* model = nullptr);
  uint8_t* Pages() const { return mapped_; }
  // Writes bytes at `offset` of a Pieces output; safe from several threads
  // at once. False on any failure or short write.
  bool WriteAt(uint64_t offset, const void* bytes, uint64_t length);
  // Makes the written content appear under the name; false on failure, which
  // leaves the old file as it was.
  bool Commit();
  // Removes the temporary file, if any; the name is untouched.
  void Discard();

  // File names are UTF-8; each system's layer converts them as it needs.
 private:
  bool Open(const char* name, bool allowDirect, const char* model);
  uint8_t* Map(uint64_t size);
  void ReleaseMapping();
  // The end of a Commit that tried to give the temporary file the name:
  // forgets both names when it did, else discards the temporary file.
  // Returns `renamed`.
  bool EndCommit(bool renamed);
  OsHandle handle_ = OsNoHandle;  // the file being written, when open
  bool direct_ = false;
  bool replacing_ = false;  // an existing file stands under the name
  uint8_t* mapped_ = nullptr;
  uint64_t mappedSize_ = 0;
  char* temporaryName_ = nullptr;
  char* finalName_ = nullptr;
  // A new file's modification time, from its model, in the system's own
  // units (POSIX: nanoseconds since 1970); set on Commit.
  bool hasModelTime_ = false;
  int64_t modelTime_ = 0;
};
