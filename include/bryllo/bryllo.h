// Bryllo: one file's bytes coded with a single static Huffman code, in memory.
//
// This header is the whole C++ contract of the library (bryllo_c.h is the
// same for C and other languages). Every call works on memory the caller
// hands in, touches no file and no console, and keeps nothing from one call
// to the next but the plans the caller holds and idle worker threads, so
// calls on different threads run independently. Every call is noexcept: memory that cannot be
// had is Status::NoMemory, never an exception.
//
// It needs C++20 (std::span); the version macros are in bryllo/version.h.
//
//   std::vector<std::uint8_t> container, restored;
//   if (bryllo::Compress(input, container) != bryllo::Status::Ok) ...
//   if (bryllo::Restore(container, restored) != bryllo::Status::Ok) ...
//
// A container is the 12-byte header, the tree as 8-byte entries and the
// packed code words, exactly the file that `bryllo in out` writes. A restore
// trusts no byte of it: every refusal has its own Status.
#pragma once

// An older language standard stops here with one line that says so, rather
// than with errors from deep inside the declarations below. (MSVC reports
// its standard in _MSVC_LANG; its __cplusplus stays 199711L by default.)
// C and older C++ have bryllo_c.h.
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "bryllo.h needs C++20"
#else

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bryllo/version.h"

// Shared builds export only what this header declares.
#if defined(_WIN32) && defined(BRYLLO_BUILDING_SHARED)
#define BRYLLO_API __declspec(dllexport)
#elif defined(_WIN32) && defined(BRYLLO_SHARED)
#define BRYLLO_API __declspec(dllimport)
#elif defined(__GNUC__)
#define BRYLLO_API __attribute__((visibility("default")))
#else
#define BRYLLO_API
#endif

namespace bryllo {

// Every outcome of a call. The set is closed: a new way to fail gets a new
// value and a text of its own, at the end, so that every value keeps its
// number (bryllo_c.h gives the same numbers to C).
enum class Status : int {
  Ok,
  // The container is refused, in the order a restore checks it: returned by
  // PlanRestore and Restore, and DataIncomplete by the calls that decode.
  SignatureIncorrect,  // the first four bytes are not "MkVa" (also: fewer than four bytes)
  HeaderIncomplete,    // the signature, but fewer than 12 bytes
  TooManyNodes,        // the header promises more than 511 tree entries
  EntriesIncomplete,   // the data ends inside the tree entries
  TreeMissing,         // bytes to restore, but no tree entry
  NodeIdOutOfRange,    // an entry's id is 512 or more
  NodeIdRepeated,      // two entries have one id
  UnknownChildNode,    // an internal entry names a child that no entry has
  TreeMalformed,       // a cycle, a shared child, or an entry the root does not reach
  DataIncomplete,      // the code words end before every byte is restored
  // Limits, from any call.
  InputTooLarge,  // an input of 2^32 bytes or more: the header counts bytes in 32 bits
  NoMemory,       // memory (or a thread) for the call's own work could not be had
  PlanMismatch,   // a buffer differs from the one the plan was made for, or has another size
  // Files. No library call returns OpenFailed or CreateFailed: they are
  // here for the program around the library, whose file layer reports a
  // whole run's outcome as one Status (the bryllo program does).
  // WriteFailed is also what the Sink calls return when a piece is refused,
  // and ReadFailed what MembersFromRecords returns when its Source cannot
  // read.
  OpenFailed,
  ReadFailed,
  CreateFailed,
  WriteFailed,
  // The check of a restore that Options::check asks for: the record after
  // the container is cut short, or its length, size or hash is not the
  // container's.
  ChecksumMismatch,
  // Bytes after the last container that are neither a container nor a
  // check record: the file calls (RestoreFile and its companions) refuse
  // with it a file that goes on after its last member.
  TrailingGarbage,
  // The caller's buffer has less room than the result needs (the C calls).
  OutputTooSmall,
  // The check of a restore that Options::check asks for: the container's
  // header says that a check record follows it, and none does.
  RecordMissing,
};

// A short plain English description of the status, such as "the container
// does not begin with the signature MkVa": never null and never empty, and
// for a value that no enumerator names, a text saying so. The bryllo
// program prints lines of its own for each status, not these.
BRYLLO_API const char* StatusText(Status status) noexcept;

// BRYLLO_VERSION_NUMBER of the library the program runs with, which for a
// shared library may be newer than the header it was built with.
BRYLLO_API unsigned VersionNumber() noexcept;

// The largest input a container can describe: its header counts the bytes
// in 32 bits. A larger input is Status::InputTooLarge.
inline constexpr std::uint64_t MaxInputSize = 0xFFFFFFFFu;

// The largest container that Compress can make of `inputSize` bytes, so that
// one buffer of this size always suffices: the 12-byte header, at most
// 2 * min(inputSize, 256) - 1 tree entries of 8 bytes, and at most 8 code
// bits per input byte in 32-bit words, which is at most inputSize + 4103.
// 0 for an input of 2^32 bytes or more, which no container can hold.
BRYLLO_API std::uint64_t CompressBound(std::uint64_t inputSize) noexcept;

// The steps of a call, in order, for callers that show progress. A restore
// announces only CheckingStream, after the header and the tree were found
// sound.
enum class Stage : int {
  Counting,        // the byte values of the input
  Sorting,         // the values by count
  BuildingTree,    // the Huffman tree
  AssigningCodes,  // each value's code, and so the container's size
  CheckingStream,  // whether the code words can hold the promised bytes
};

// The settings of a call. Its layout can grow without breaking programs
// built against an older header: `size` comes first and is set by its
// initialiser to the size the caller was compiled with, and a call reads
// only the fields that lie within `size`, taking the default for the rest.
// So set the fields by name (`options.threads = 4;` or designated
// initialisers), never by position, and leave `size` alone. A library older
// than the header ignores the fields it does not know; every field but
// `check` is therefore one that changes no byte of a result, only how it is
// made. `check` came with CheckRecordBytes: a shared library older than
// that writes and verifies no record, so a program that may run with one
// looks at VersionNumber() first.
struct Options {
  std::uint32_t size = sizeof(Options);
  // Threads for the large steps; 0: every core the process may run on. The
  // result is the same for every count.
  unsigned threads = 0;
  // Called on the calling thread as each stage begins; may be null.
  void (*stageBegins)(Stage stage, void* context) = nullptr;
  void* stageContext = nullptr;
  // Compressing: the container is followed by its check record, and its
  // header's reserved field says so, as `bry` writes a member. Restoring: a
  // check record right after the container is verified against the
  // restored bytes (ChecksumMismatch when it is cut short or does not match
  // them); a container with none after it is restored as it is, unless its
  // header says a record follows (RecordMissing).
  bool check = false;
};

// The check record: the 4 bytes "BryC", the restored size (32 bits), the
// container's length in bytes (64 bits) and the XXH3-64 hash of the
// restored bytes (64 bits, seed 0), all little-endian.
inline constexpr std::size_t CheckRecordBytes = 24;

// What a restore used of the bytes it was given, which only decoding tells:
// the container ends with the word that holds its last code's last bit, and
// whatever follows is not the container's. The layout is fixed.
struct RestoreResult {
  std::uint64_t containerBytes = 0;  // header, entries and the words decoded
  std::uint64_t checkBytes = 0;      // the check record verified after it: 0 or CheckRecordBytes
};

// ---- One-shot calls -----------------------------------------------------------

// The container of `input`. On any status but Ok `container` is empty.
BRYLLO_API Status Compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& container,
                           const Options& options = {}) noexcept;

// The bytes that `container` holds. On any status but Ok `output` is empty.
// The span may go on past the container (more members, say): the bytes
// after it are ignored, and `result`, when given, says where it ended.
BRYLLO_API Status Restore(std::span<const std::uint8_t> container, std::vector<std::uint8_t>& output,
                          const Options& options = {}) noexcept;
BRYLLO_API Status Restore(std::span<const std::uint8_t> container, std::vector<std::uint8_t>& output,
                          RestoreResult* result, const Options& options = {}) noexcept;

// ---- Two steps, into memory the caller owns -------------------------------------
//
// The first step learns the exact size of the result; the second writes
// exactly that many bytes into the caller's buffer and nothing else. The
// input (or container) must stay alive and unchanged between the two steps,
// and the same span is passed to both. The plan holds only a view of it, so
// the second step asks for the span again: the call that reads the bytes
// names them, and a plan handed the wrong buffer (two plans in flight) is
// refused with PlanMismatch instead of reading bytes it was not made for.
//
// The plans' layout is fixed: whatever a later version needs goes into the
// state behind the pointer, which the library alone allocates and reads.

struct CompressionState;
struct RestoreState;
struct RestoreStreamState;
struct StateRelease {
  BRYLLO_API void operator()(CompressionState* state) const noexcept;
  BRYLLO_API void operator()(RestoreState* state) const noexcept;
  BRYLLO_API void operator()(RestoreStreamState* state) const noexcept;
};

struct CompressionPlan {
  std::uint64_t containerSize = 0;  // header, entries and words
  std::uint64_t packedSize = 0;     // the words alone
  std::unique_ptr<CompressionState, StateRelease> state;
};

// Counts the input, builds its tree and codes, and sets the plan's sizes.
BRYLLO_API Status PlanCompression(std::span<const std::uint8_t> input, CompressionPlan& plan,
                                  const Options& options = {}) noexcept;

// Writes the container into `container`, which must be plan.containerSize
// bytes long; its old contents do not matter. The plan fixed how the input
// is cut for its threads, and so the bytes; options.threads, when set, is
// the most threads that pack it here (0: as many as the plan cut).
BRYLLO_API Status CompressInto(const CompressionPlan& plan, std::span<const std::uint8_t> input,
                               std::span<std::uint8_t> container, const Options& options = {}) noexcept;

struct RestorePlan {
  std::uint64_t restoredSize = 0;  // from the header
  std::unique_ptr<RestoreState, StateRelease> state;
};

// Checks the header, the tree and the length of the code words, and sets the
// restored size; with options.check, also the size and length in the record
// of a container that needs no word (no bytes, or one byte value), whose
// end is its head. Reads no more than that: the words are decoded by
// RestoreInto.
BRYLLO_API Status PlanRestore(std::span<const std::uint8_t> container, RestorePlan& plan,
                              const Options& options = {}) noexcept;

// Decodes into `output`, which must be plan.restoredSize bytes long. On
// DataIncomplete the output begins with the bytes decoded before the words
// ran out, the same for every thread count, and the rest of it is untouched.
BRYLLO_API Status RestoreInto(const RestorePlan& plan, std::span<const std::uint8_t> container,
                              std::span<std::uint8_t> output, const Options& options = {}) noexcept;
BRYLLO_API Status RestoreInto(const RestorePlan& plan, std::span<const std::uint8_t> container,
                              std::span<std::uint8_t> output, RestoreResult* result,
                              const Options& options = {}) noexcept;

// ---- Two steps, the result in pieces -------------------------------------------
//
// The second step for callers that put the result where they choose, such
// as straight into a file: the result is handed over in pieces, from several
// threads at once, each piece with its offset in the result. Together the
// pieces hold every byte of the result exactly once, in no set order. A
// write that returns false ends the call with Status::WriteFailed; what was
// handed over until then is not the result.
struct Sink {
  bool (*write)(void* context, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) = nullptr;
  void* context = nullptr;
};

BRYLLO_API Status CompressToSink(const CompressionPlan& plan, std::span<const std::uint8_t> input, const Sink& sink,
                                 const Options& options = {}) noexcept;
BRYLLO_API Status RestoreToSink(const RestorePlan& plan, std::span<const std::uint8_t> container, const Sink& sink,
                                const Options& options = {}) noexcept;
// With a check, the pieces reach the sink in output order.
BRYLLO_API Status RestoreToSink(const RestorePlan& plan, std::span<const std::uint8_t> container, const Sink& sink,
                                RestoreResult* result, const Options& options = {}) noexcept;

// The container handed over in order, for a sink that can only append
// (standard output, a pipe, a socket): every piece's offset is the end of
// the one before, the pieces come from one thread at a time, and each but
// the last holds about a MiB of the container or more. The input is coded on
// up to `options.threads` threads, each at most two pieces ahead of the
// oldest one not yet handed over, so the memory the call takes is a few MiB
// per thread whatever the input's size. A write that returns false ends
// the call with Status::WriteFailed, and no piece follows it.
BRYLLO_API Status CompressInOrder(const CompressionPlan& plan, std::span<const std::uint8_t> input, const Sink& sink,
                                  const Options& options = {}) noexcept;

// ---- A restore from a stream ---------------------------------------------------
//
// For a container that arrives in pieces (a pipe, a socket): the header and
// the tree are checked as soon as their bytes are there, then the code words
// are gathered into a window and decoded whenever it is full (and at the
// end), on up to `options.threads` threads, in memory of a fixed size
// whatever the size of the container. The restored bytes go to the sink in
// order, each offset right after the last, from one thread at a time and
// only from inside the calls below.
//
//   bryllo::RestoreStream stream;
//   bryllo::BeginRestoreStream(stream, sink);
//   while (more) if (bryllo::ContinueRestoreStream(stream, piece) != Status::Ok) break;
//   status = bryllo::EndRestoreStream(stream);
//
// The statuses are those Restore gives for the same bytes: a refusal that
// the bytes so far already show (a wrong signature, a malformed tree) ends
// the stream as soon as they arrive; one that depends on the end (a header,
// a tree or code words cut short) comes from EndRestoreStream.
// None of the three throws: memory that cannot be had is Status::NoMemory.
struct RestoreStream {
  bool sizeKnown = false;          // the header has arrived
  std::uint64_t restoredSize = 0;  // from the header, once known
  std::uint64_t restored = 0;      // bytes handed to the sink so far
  std::unique_ptr<RestoreStreamState, StateRelease> state;
};

// Starts a restore into `sink`: Ok, or NoMemory. Takes the window, 512 KiB
// for each thread and at least a MiB, and while a window is decoded some
// 2 MiB for each thread besides, as RestoreToSink does. With options.check,
// the restored bytes are hashed for RestoreStreamResult.
BRYLLO_API Status BeginRestoreStream(RestoreStream& stream, const Sink& sink) noexcept;
BRYLLO_API Status BeginRestoreStream(RestoreStream& stream, const Sink& sink, const Options& options) noexcept;

// Takes the next bytes of the container, decodes what they complete and
// hands it to the sink. Ok while the container may go on (bytes after the
// last code word needed are ignored); any other status ends the stream, and
// every later call returns it again. A refused piece of the sink is
// WriteFailed.
BRYLLO_API Status ContinueRestoreStream(RestoreStream& stream, std::span<const std::uint8_t> piece) noexcept;

// The container has ended: Ok when every byte was restored, otherwise the
// status that Restore gives for the bytes that came.
BRYLLO_API Status EndRestoreStream(RestoreStream& stream) noexcept;

// Where the container ended, for a caller whose stream goes on past it:
// DataIncomplete until the head and every restored byte are in; then Ok and
// result->containerBytes, so that the bytes given after that many are the
// next data's. With options.check at the beginning, `after` is what follows
// the container (CheckRecordBytes of it, fewer only where the data ends):
// a check record there is verified as Restore verifies it, and counted in
// result->checkBytes; when the check refuses it (ChecksumMismatch, or
// RecordMissing where the header says a record follows and `after` holds
// none), result->containerBytes is still where the container ended. A
// stream that was refused gives its status again.
BRYLLO_API Status RestoreStreamResult(const RestoreStream& stream, std::span<const std::uint8_t> after,
                                      RestoreResult* result) noexcept;

// ---- Files: members and their check records -------------------------------------
//
// What `bry` writes and reads. A file is one or more members one after
// another; a member is a container and, as `bry` writes it, the check
// record after it, whose mark in the container's header says it follows.
// After the last member may come zero bytes up to the end (the padding of
// tapes and block devices), which are ignored; any other byte there is
// TrailingGarbage. doc/format.md describes every byte. The calls above read
// and write one bare container, the bryllo program's file; these read and
// write whole files, and every read verifies every check record it finds
// and refuses a marked member whose record is missing.
//
//   std::vector<std::uint8_t> file, restored;
//   if (bryllo::CompressFile(input, file) != bryllo::Status::Ok) ...
//   if (bryllo::RestoreFile(file, restored) != bryllo::Status::Ok) ...

// A member of a file: where it is, and what it restores.
struct MemberInfo {
  std::uint64_t offset = 0;        // where its container begins in the file
  std::uint64_t bytes = 0;         // its container and its record, if it has one
  std::uint64_t restoredSize = 0;  // the bytes it restores
  bool checked = false;            // a check record follows its container (verified once it is read)
};

struct FileOptions {
  std::uint32_t size = sizeof(FileOptions);  // as Options::size
  unsigned threads = 0;                      // as Options::threads
  void (*stageBegins)(Stage stage, void* context) = nullptr;  // as Options::stageBegins, for each member
  void* stageContext = nullptr;
  // Writing: each container is followed by its check record. Reading
  // verifies every record whatever this says.
  bool check = true;
  // Writing: the most input bytes a member holds; an input of more is cut
  // into members of this many bytes each but the last. Above MaxInputSize
  // it is MaxInputSize. 0: CompressFile makes one member of any input that
  // fits one (as `bry` does of a regular file), and the compress stream,
  // which holds a block in memory, takes blocks of StreamBlockSize.
  std::uint64_t blockSize = 0;
  // Reading: data that is no member, at the start of the file or after a
  // member, is restored unchanged after the members before it, as
  // `bry -dcf` copies it, instead of being refused.
  bool passThrough = false;
  // Reading: called on the calling thread after each member, with where it
  // was and what it restored; may be null.
  void (*memberRead)(const MemberInfo& member, void* context) = nullptr;
  void* memberContext = nullptr;
};

// What a read found, or a write made.
struct FileResult {
  std::uint64_t members = 0;           // members read, or written
  std::uint64_t uncheckedMembers = 0;  // of them, the ones without a check record
  std::uint64_t restoredBytes = 0;     // the bytes they restore (and any passed through)
  std::uint64_t fileBytes = 0;         // the file's bytes they took, zero padding included
  // Where the data that is no member begins: set for TrailingGarbage, and
  // with passThrough for the data handed over unchanged.
  std::uint64_t garbageAt = 0;
};

// The compress stream's blocks when FileOptions::blockSize is 0. One code
// for 64 MiB costs next to nothing against one for a whole large file.
inline constexpr std::uint64_t StreamBlockSize = std::uint64_t{64} << 20;

// The file of `input`: a member for each block of options.blockSize bytes
// (one for an empty input). On any status but Ok `file` is empty.
BRYLLO_API Status CompressFile(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& file,
                               const FileOptions& options = {}) noexcept;

// The largest file that CompressFile makes of `inputSize` bytes with
// `options`, so that one buffer of this size always suffices: for each
// member, the CompressBound of the bytes it holds and, with the check, its
// record. The bytes depend on nothing else.
BRYLLO_API std::uint64_t FileBound(std::uint64_t inputSize, const FileOptions& options = {}) noexcept;

// CompressFile into memory the caller owns. Ok with result->fileBytes the
// file's length; OutputTooSmall, with nothing written past `file`, when the
// file needs more, and then result->fileBytes says how many bytes it needs
// (every member is planned to tell). On any status but Ok the bytes within
// `file` are not a file.
BRYLLO_API Status CompressFileInto(std::span<const std::uint8_t> input, std::span<std::uint8_t> file,
                                   FileResult* result = nullptr, const FileOptions& options = {}) noexcept;

// A file written from input that arrives in pieces of any size, in memory
// of one block and the threads' buffers whatever the input's length: each
// block, once full, becomes a member, handed to the sink in order (each
// offset right after the last) before the call returns. EndFileCompress
// makes the last member of what is left (an empty input's member when
// nothing came at all). result counts the members written, the input taken
// (restoredBytes) and the file's bytes.
//
//   bryllo::FileCompressStream stream;
//   status = bryllo::BeginFileCompress(stream, sink);
//   while (status == Ok && (piece = next piece)) status = bryllo::ContinueFileCompress(stream, piece);
//   if (status == Ok) status = bryllo::EndFileCompress(stream);
struct FileCompressState;
struct FileCompressRelease {
  BRYLLO_API void operator()(FileCompressState* state) const noexcept;
};
struct FileCompressStream {
  FileResult result;
  std::unique_ptr<FileCompressState, FileCompressRelease> state;
};

BRYLLO_API Status BeginFileCompress(FileCompressStream& stream, const Sink& sink,
                                    const FileOptions& options = {}) noexcept;
BRYLLO_API Status ContinueFileCompress(FileCompressStream& stream, std::span<const std::uint8_t> piece) noexcept;
BRYLLO_API Status EndFileCompress(FileCompressStream& stream) noexcept;

// The bytes that the members of `file` restore, joined. On any status but
// Ok `output` is empty; `result`, when given, says what was read up to the
// refusal (its garbageAt for TrailingGarbage).
BRYLLO_API Status RestoreFile(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& output,
                              FileResult* result = nullptr, const FileOptions& options = {}) noexcept;

// The same into memory the caller owns: OutputTooSmall, with nothing
// written past `output`, when the members hold more bytes; on Ok
// result->restoredBytes says how many they held, which may be fewer.
BRYLLO_API Status RestoreFileInto(std::span<const std::uint8_t> file, std::span<std::uint8_t> output,
                                  FileResult* result = nullptr, const FileOptions& options = {}) noexcept;

// The same into a sink, each piece at its offset in the whole result, in
// output order (the check asks for it), one thread at a time.
BRYLLO_API Status RestoreFileToSink(std::span<const std::uint8_t> file, const Sink& sink,
                                    FileResult* result = nullptr, const FileOptions& options = {}) noexcept;


// The members of a file whose every member has its check record, found
// from the file's end without decoding: the last CheckRecordBytes are the
// last member's record, which gives the length of the container in front
// of it, and so on back to the start. A record is taken only where the
// container it names has a sound header and tree within that length and
// restores to the size the record gives. RecordMissing when the file is
// not such a file (a member without a record, padding or other data at the
// end, a damaged record): only decoding finds its members then. The list
// says where the members are; the records' hashes are checked when they
// are restored.
BRYLLO_API Status MembersFromRecords(std::span<const std::uint8_t> file, std::vector<MemberInfo>& members) noexcept;

// Where a call reads a file that it is not handed in memory: `read` fills
// bytes[0 .. length) with the file's bytes from `offset` on and returns
// true, or returns false when it cannot (ReadFailed). Called on the calling
// thread only, never for bytes past the size the caller gave.
struct Source {
  bool (*read)(void* context, std::uint64_t offset, std::uint8_t* bytes, std::size_t length) = nullptr;
  void* context = nullptr;
};

// The same for a file of `fileSize` bytes that stays where it is (on a
// disk, behind a file object): it reads each record and the head of the
// container it names, at most some 4 KiB a member, and nothing else, so a
// file far larger than memory lists its members in three reads each. The
// same list and status as the call above on the file's bytes; ReadFailed
// when a read fails, PlanMismatch without a read function.
BRYLLO_API Status MembersFromRecords(std::uint64_t fileSize, const Source& source,
                                     std::vector<MemberInfo>& members) noexcept;

// A file that arrives in pieces (a pipe, a socket), in memory of a fixed
// size whatever the file's: each member restored as a RestoreStream
// restores a container, its record verified as it arrives, the restored
// bytes handed to the sink in order, each offset right after the last.
//
//   bryllo::FileRestoreStream stream;
//   status = bryllo::BeginFileRestore(stream, sink);
//   while (status == Ok && (piece = next piece)) status = bryllo::ContinueFileRestore(stream, piece);
//   if (status == Ok) status = bryllo::EndFileRestore(stream);
//
// A refusal that the bytes so far show ends the stream at once, and every
// later call returns it again; one that depends on the end (a container or
// a record cut short) comes from EndFileRestore. TrailingGarbage, from
// either call, says that the data goes on after the last member with bytes
// that are not one, from result.garbageAt on: a caller that reads a file
// within a larger stream takes that as the file's end.
struct FileRestoreState;
struct FileRestoreRelease {
  BRYLLO_API void operator()(FileRestoreState* state) const noexcept;
};
struct FileRestoreStream {
  FileResult result;  // so far: members completed, bytes restored and taken
  // What result.restoredBytes will be once the member being read is whole,
  // as its header says; result.restoredBytes between members.
  std::uint64_t restoredOnceWhole = 0;
  std::unique_ptr<FileRestoreState, FileRestoreRelease> state;
};

BRYLLO_API Status BeginFileRestore(FileRestoreStream& stream, const Sink& sink,
                                   const FileOptions& options = {}) noexcept;
BRYLLO_API Status ContinueFileRestore(FileRestoreStream& stream, std::span<const std::uint8_t> piece) noexcept;
BRYLLO_API Status EndFileRestore(FileRestoreStream& stream) noexcept;

}  // namespace bryllo

#endif  // C++20
