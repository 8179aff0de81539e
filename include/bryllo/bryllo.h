// Bryllo: one file's bytes coded with a single static Huffman code, in memory.
//
// This header is the whole contract of the library. Every call works on
// memory the caller hands in, keeps no state between calls and touches no
// file and no console, so calls on different threads run independently.
//
//   std::vector<std::uint8_t> container, restored;
//   if (bryllo::Compress(input, container) != bryllo::Status::Ok) ...
//   if (bryllo::Restore(container, restored) != bryllo::Status::Ok) ...
//
// A container is the 12-byte header, the tree as 8-byte entries and the
// packed code words, exactly the file that `bryllo in out` writes. A restore
// trusts no byte of it: every refusal has its own Status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
// value and a text of its own.
enum class Status : int {
  Ok,
  // The container is refused, in the order a restore checks it.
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
  // Limits.
  InputTooLarge,  // an input of 2^32 bytes or more: the header counts bytes in 32 bits
  NoMemory,       // memory for the call's own tables could not be had
  PlanMismatch,   // a buffer differs from the one the plan was made for, or has another size
  // Files: the program's file runs report these, and WriteFailed is also a
  // caller's Sink that refused a piece.
  OpenFailed,
  ReadFailed,
  CreateFailed,
  WriteFailed,
};

// A short English text for the status, never null and never empty. These
// are the lines the program prints: "ERROR: Signature incorrect!" and so on,
// and "Done." for Ok.
BRYLLO_API const char* StatusText(Status status);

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

struct Options {
  // Threads for the large steps; 0: every core the process may run on. The
  // result is the same for every count.
  unsigned threads = 0;
  // Called on the calling thread as each stage begins; may be null.
  void (*stageBegins)(Stage stage, void* context) = nullptr;
  void* stageContext = nullptr;
};

// ---- One-shot calls -----------------------------------------------------------

// The container of `input`. On any status but Ok `container` is empty.
BRYLLO_API Status Compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& container,
                           const Options& options = {});

// The bytes that `container` holds. On any status but Ok `output` is empty.
BRYLLO_API Status Restore(std::span<const std::uint8_t> container, std::vector<std::uint8_t>& output,
                          const Options& options = {});

// ---- Two steps, into memory the caller owns -------------------------------------
//
// The first step learns the exact size of the result; the second writes
// exactly that many bytes into the caller's buffer and nothing else. The
// input (or container) must stay alive and unchanged between the two steps,
// and the same span is passed to both.

struct CompressionState;
struct RestoreState;
struct StateRelease {
  BRYLLO_API void operator()(CompressionState* state) const noexcept;
  BRYLLO_API void operator()(RestoreState* state) const noexcept;
};

struct CompressionPlan {
  std::uint64_t containerSize = 0;  // header, entries and words
  std::uint64_t packedSize = 0;     // the words alone
  std::unique_ptr<CompressionState, StateRelease> state;
};

// Counts the input, builds its tree and codes, and sets the plan's sizes.
BRYLLO_API Status PlanCompression(std::span<const std::uint8_t> input, CompressionPlan& plan,
                                  const Options& options = {});

// Writes the container into `container`, which must be plan.containerSize
// bytes long; its old contents do not matter.
BRYLLO_API Status CompressInto(const CompressionPlan& plan, std::span<const std::uint8_t> input,
                               std::span<std::uint8_t> container);

struct RestorePlan {
  std::uint64_t restoredSize = 0;  // from the header
  std::unique_ptr<RestoreState, StateRelease> state;
};

// Checks the header, the tree and the length of the code words, and sets the
// restored size. Reads no more than that: the words are decoded by RestoreInto.
BRYLLO_API Status PlanRestore(std::span<const std::uint8_t> container, RestorePlan& plan,
                              const Options& options = {});

// Decodes into `output`, which must be plan.restoredSize bytes long. On
// DataIncomplete the output begins with the bytes decoded before the words
// ran out, the same for every thread count, and the rest of it is untouched.
BRYLLO_API Status RestoreInto(const RestorePlan& plan, std::span<const std::uint8_t> container,
                              std::span<std::uint8_t> output, const Options& options = {});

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

BRYLLO_API Status CompressToSink(const CompressionPlan& plan, std::span<const std::uint8_t> input, const Sink& sink);
BRYLLO_API Status RestoreToSink(const RestorePlan& plan, std::span<const std::uint8_t> container, const Sink& sink,
                                const Options& options = {});

}  // namespace bryllo
