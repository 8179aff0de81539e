// The container writer and reader, and the decompression run.
//
// The writer turns the finished node table and the packed words into a file.
// The reader trusts no byte of a container: it checks the header, the entries
// and the tree shape before anything is allocated, indexed or walked, and the
// decoder stops with an error when the words run out.
#pragma once

#include <cstdint>

#include "container/format.h"

enum class WriteResult { Ok, CreateFailed, WriteFailed };

// Writes header, the nodeCount tree slots of NodeTable as entries, and the
// first `wordBytes` bytes of `words` to a file that replaces `outputName`
// only once complete. *nodeCount is set in every case, also on failure.
// Prints nothing.
WriteResult WriteContainer(const char* outputName, const uint8_t* words, uint64_t wordBytes,
                           uint32_t uncompressedSize, uint32_t* nodeCount);

// The number of tree nodes in NodeTable: the first slot of weight 0.
uint32_t CountTreeNodes();

// Fills the header and the entries (the tree's slots of NodeTable) of the
// container for the current tree; returns nodeCount. Reserved bytes and the
// symbol of internal entries are 0. Writes to no file.
uint32_t FillContainerHead(uint32_t uncompressedSize, ContainerHeader* header,
                           NodeEntry entries[MaxNodeCount]);

// Every distinct way a container can be malformed, and success.
enum class ContainerError {
  None,
  Signature,       // magic is not "MkVa", or fewer than 4 bytes
  TooShort,        // the magic, but fewer than 12 bytes
  TooManyNodes,    // nodeCount above 511
  EntriesMissing,  // the file ends inside the entries
  NoTree,          // uncompressedSize above 0 with no entries
  BadId,           // an id of 512 or more
  DuplicateId,     // two entries with one id
  BadChild,        // a child id that no entry has
  NotATree,        // a cycle, a shared child or an entry unreachable from entry 0
  StreamEnded,     // the words end before uncompressedSize bytes are decoded
};

// The console line for an error (with its line feed); "" for None:
//   TooShort        "ERROR: Header incomplete!\n"
//   Signature       "ERROR: Signature incorrect!\n"   (also a file under 4 bytes)
//   TooManyNodes    "ERROR: Too many tree nodes!\n"
//   EntriesMissing  "ERROR: Tree entries incomplete!\n"
//   NoTree          "ERROR: Tree missing!\n"
//   BadId           "ERROR: Node id out of range!\n"
//   DuplicateId     "ERROR: Node id repeated!\n"
//   BadChild        "ERROR: Unknown child node!\n"
//   NotATree        "ERROR: Tree malformed!\n"
//   StreamEnded     "ERROR: Compressed data incomplete!\n"
const char* ContainerErrorText(ContainerError error);

// The decompression run's view of a container. Positions in `entries` are
// positions in the file.
struct EntryTable {
  uint32_t uncompressedSize;
  uint32_t nodeCount;
  NodeEntry entries[IdLimit];
  const uint8_t* words;  // first byte after the entries
  uint64_t wordBytes;    // bytes from `words` to the end of the block
};

// Checks everything but the stream and loads the entries into `table` and
// their positions into IdIndex. On success every walk from entry 0 ends at a
// leaf within nodeCount steps.
ContainerError LoadContainer(const uint8_t* block, uint64_t blockSize, EntryTable* table);

// StreamEnded when the words cannot hold uncompressedSize codes at all:
// below an internal root every code is at least one bit long. Lets a run
// refuse a container that promises more bytes than its words can give before
// it takes memory for them. Requires a table that LoadContainer accepted;
// reads no word.
ContainerError CheckStreamLength(const EntryTable& table);

// Decodes table.uncompressedSize bytes into `output` (that many bytes long).
// Requires a table that LoadContainer accepted and IdIndex as it left it.
// Returns StreamEnded when a needed bit lies past the last whole word; reads
// nothing past wordBytes. On StreamEnded the output holds the bytes decoded
// so far. Walks the tree once per byte, one bit per step: the reference that
// every faster decoder must match byte for byte and error for error.
ContainerError DecodeStream(const EntryTable& table, uint8_t* output);

// DecodeStream's bytes and errors, fast: lookups of up to two codes at a
// time, the stream cut into `threads` chunks decoded side by side (fewer when
// the stream has fewer words). Any thread count gives the same result.
// Requires a table that LoadContainer accepted and IdIndex as it left it.
// Takes a few KiB of memory per chunk besides `output`.
ContainerError DecodeStreamFast(const EntryTable& table, uint8_t* output, int threads);

// The bytes of the stream that a decode of the container can need: whole
// words only, and no more than uncompressedSize codes of the longest length
// the tree allows. Requires a table that LoadContainer accepted.
uint64_t NeededStreamBytes(const EntryTable& table);

// Threads for decoding `streamBytes` bytes on `cores` CPUs: ThreadsFor's
// rule applied to the stream (one per MinChunkBytes, at least 1, at most
// `cores` and MaxThreads).
int DecodeThreadsFor(uint64_t streamBytes, int cores);

// Restores `outputName` from the container `inputName`, announcing each
// stage on the console. Writes the output only when the whole container is
// sound; on any failure the output name stays as it was.
void DecompressFile(const char* inputName, const char* outputName);
