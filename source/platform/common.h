// What each system's layer shares: fault injection, where its operations ask
// whether this call of theirs is one that a test wants to fail; the ranges
// of mapped files that an access fault may lie in; the memory
// blocks (OsBlock's ownership and the shape of an allocation, which
// common.cpp keeps, the pages of a block and a block that grows, which each
// system makes); reading an input of no size known in advance; and the
// names of the temporary files that outputs are written to.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// A copy of `text` in memory from malloc, or nullptr.
char* CopyString(const char* text);

// Notes that a write failed because its pipe had lost its reader, for
// OsReaderGone; safe in a signal handler.
void OsNoteReaderGone();

// True when this operation of the kind must fail. Counted atomically, as
// work on several threads may ask at once.
bool OsFaultDue(OsFault fault);

// The result of a call that ran, or `failed` when this call of the kind is
// one that a test wants to fail: the real call has its effect, and the code
// that checks its result runs on the failure.
template <class Result>
Result OsFaultReplaces(OsFault fault, Result result, Result failed) {
  return OsFaultDue(fault) ? failed : result;
}

// A block for bytes whose count shows only at their end: it grows (and
// shrinks) keeping its bytes, which stay where they are or move with their
// pages, never copied, so the peak is the bytes' own size. Where the system
// grows only a reservation made up front, `limit` bytes of address space are
// reserved; no resize may pass it. Both give false or an empty block when
// the memory cannot be had.
OsBlock OsReserveGrowing(uint64_t limit);
bool OsResizeGrowing(OsBlock* block, uint64_t size);

// `bytes` (at least 1) of fresh memory for a block of `size` bytes, zero at
// first touch and released by OsBlock::Release; nullptr when the memory
// cannot be had. Each system makes it its own way; OsAllocateBlock, in
// common.cpp, keeps the checks and the block's fields.
void* OsAllocatePages(uint64_t bytes, uint64_t size);

// Inputs from this size on are mapped; smaller ones cost a read no more than
// a mapping does.
constexpr uint64_t MapInputBytes = uint64_t{1} << 20;

// The bytes a temporary name takes after its folder: ".bryllo-", 16 hex
// digits and the closing zero, with room to spare.
constexpr size_t OsTemporaryNameBytes = 32;
static_assert(sizeof ".bryllo-" - 1 + 16 + 1 <= OsTemporaryNameBytes, "the name fits");

// What one try at creating a temporary file came to.
enum class OsTemporaryTry { Created, NameTaken, Failed };

// Creates the temporary file an output is written to, beside it: its name is
// the first `folder` bytes of `finalName` and ".bryllo-" with 16 hex digits
// of `randomBits(attempt)`, written into `name`, which holds folder +
// OsTemporaryNameBytes bytes. Up to 100 names are handed to `create` in turn, until one is made
// (true) or a try fails for any reason but a name already taken (false, the
// system's reason from that try left in place).
bool OsCreateTemporary(char* name, const char* finalName, size_t folder, uint64_t (*randomBits)(int attempt),
                       OsTemporaryTry (*create)(void* context, const char* name), void* context);

// Reads a pipe, FIFO or device to its end into a block of exactly its bytes,
// growing one block as bytes arrive. `readFully(context, into, length)` reads
// until `length` bytes have arrived or the input ends and returns the count,
// or -1 on a read error. One byte past `sizeLimit` is enough to know the
// input is too large.
OsReadResult OsReadStream(int64_t (*readFully)(void* context, uint8_t* into, uint64_t length), void* context,
                          uint64_t sizeLimit, OsBlock* contents);

// A mapped range an access fault may lie in (the input, the output), as the
// fault handler of each system reads it. Set before the mapping is touched
// and cleared before it is released, so the handler only ever sees the
// range of a live mapping or none.
struct MappedRange {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  bool Holds(uintptr_t address) const { return address >= begin.load() && address < end.load(); }
  void Set(const void* at, uint64_t size) {
    end.store(0);
    begin.store(reinterpret_cast<uintptr_t>(at));
    end.store(reinterpret_cast<uintptr_t>(at) + size);
  }
  void Clear() {
    end.store(0);
    begin.store(0);
  }
};
