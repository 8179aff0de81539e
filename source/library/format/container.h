// The container's head: its writer and its reader.
//
// The writer lays out the header and the tree entries in front of the packed
// words. The reader trusts no byte of a container: it checks the header, the
// entries and the tree shape before anything is allocated, indexed or walked,
// so that every decoder can rely on the table it gives. Every refusal is a
// bryllo::Status of its own.
#pragma once

#include <cstdint>

#include "bryllo/bryllo.h"
#include "library/format/format.h"

namespace bryllo::detail {

using bryllo::Status;

// ---- Writer -------------------------------------------------------------------

// Bytes of the header and `nodeCount` entries: where the words begin.
uint64_t ContainerHeadBytes(uint32_t nodeCount);

// Writes the header and the entries to out[0 .. ContainerHeadBytes(nodeCount)).
// The reserved field is RecordFollows for a container that a check record
// will follow, and otherwise 0, as the bryllo program writes it.
void WriteContainerHead(uint32_t uncompressedSize, const NodeEntry* entries, uint32_t nodeCount, bool recordFollows,
                        uint8_t* out);

// ---- Reader -------------------------------------------------------------------

// Marks an id that no entry of the container has.
constexpr uint16_t NoEntry = 0xFFFF;
static_assert(MaxNodeCount < NoEntry, "every entry position differs from the marker");

// A restore's view of a container. Positions in `entries` are positions in
// the file.
struct LoadedContainer {
  uint32_t uncompressedSize;
  uint32_t nodeCount;
  NodeEntry entries[IdLimit];
  uint16_t positionOf[IdLimit];  // the entry of each id; NoEntry for an id no entry has
  const uint8_t* words;          // first byte after the entries
  uint64_t wordBytes;            // bytes from `words` to the end of the container
  bool recordFollows;            // the header's RecordFollows bit: a check record must follow
};

// Checks everything but the stream and loads the entries and their id map
// into `table`. On Ok every walk from entry 0 ends at a leaf within
// nodeCount steps, and every child of an internal entry has a position.
Status LoadContainer(const uint8_t* block, uint64_t blockSize, LoadedContainer* table);

// DataIncomplete when the words cannot hold uncompressedSize codes at all:
// below an internal root every code is at least one bit long. Lets a restore
// refuse a container that promises more bytes than its words can give
// before memory is taken for them. Requires a table that LoadContainer
// accepted; reads no word.
Status CheckStreamLength(const LoadedContainer& table);

// The bytes of the container that a decode ending at stream bit `endBit`
// used: the head and every word that holds a bit of a code.
uint64_t ContainerBytesTo(const LoadedContainer& table, uint64_t endBit);

}  // namespace bryllo::detail
