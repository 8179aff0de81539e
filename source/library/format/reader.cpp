// The container reader.
//
// The reader trusts no byte of a container. It checks the elements of the
// format in file order (signature, header, entries, ids, children, tree
// shape), each before anything relies on it: no entry is copied before the
// file is known to hold it, no id indexes an array before it is known to be
// in range, and no walk starts before the entries are known to form one tree.
// A container that passes gives a decoder that cannot run out of bounds or
// loop: every walk from entry 0 reaches a leaf in fewer than nodeCount steps.
#include <cstring>
#include <initializer_list>

#include "library/format/container.h"

namespace bryllo::detail {

namespace {

// LoadedContainer must take every entry that the checks below let through (its
// ids index positionOf, which has a slot for every id below IdLimit).
static_assert(MaxNodeCount <= sizeof(LoadedContainer::entries) / sizeof(NodeEntry));

// Format note: the magic is compared before the header's length, so a file of
// fewer than 4 bytes, which cannot begin with "MkVa", is refused like any
// other file that is not a container. Of the reserved bytes only the mark of a
// member's check record is looked at, and only by a restore with the check.
Status ReadHeader(const uint8_t* block, uint64_t blockSize, ContainerHeader* header) {
  uint32_t magic;
  if (blockSize < sizeof magic) return Status::SignatureIncorrect;
  memcpy(&magic, block, sizeof magic);
  if (magic != ContainerMagic) return Status::SignatureIncorrect;
  if (blockSize < HeaderBytes) return Status::HeaderIncomplete;
  memcpy(header, block, HeaderBytes);
  return Status::Ok;
}

// Format note: nodeCount 0 is a valid tree only for uncompressedSize 0 (the
// container of an empty input); any byte to decode needs a root.
Status ReadEntries(const uint8_t* block, uint64_t blockSize, const ContainerHeader& header,
                   LoadedContainer* table) {
  if (header.nodeCount > MaxNodeCount) return Status::TooManyNodes;
  const uint64_t entriesEnd = HeaderBytes + uint64_t{EntryBytes} * header.nodeCount;
  if (blockSize < entriesEnd) return Status::EntriesIncomplete;
  if (header.uncompressedSize > 0 && header.nodeCount == 0) return Status::TreeMissing;
  table->uncompressedSize = header.uncompressedSize;
  table->nodeCount = header.nodeCount;
  table->recordFollows = (header.reserved & RecordFollows) != 0;
  if (header.nodeCount != 0) memcpy(table->entries, block + HeaderBytes, uint64_t{EntryBytes} * header.nodeCount);
  table->words = block + entriesEnd;
  table->wordBytes = blockSize - entriesEnd;
  return Status::Ok;
}

// positionOf[id] = the position of the entry with that id, NoEntry for an id
// that no entry has. Ids are checked for range before they index anything.
Status IndexIds(LoadedContainer* table) {
  uint16_t* positionOf = table->positionOf;
  for (uint32_t id = 0; id < IdLimit; ++id) positionOf[id] = NoEntry;
  for (uint32_t k = 0; k < table->nodeCount; ++k) {
    const uint16_t id = table->entries[k].id;
    if (id >= IdLimit) return Status::NodeIdOutOfRange;
    if (positionOf[id] != NoEntry) return Status::NodeIdRepeated;
    positionOf[id] = static_cast<uint16_t>(k);
  }
  return Status::Ok;
}

// Format note: the children of a leaf have no meaning and are never followed,
// so only internal entries (isLeaf 0) must name entries of this container.
Status CheckChildren(const LoadedContainer& table) {
  const uint16_t* positionOf = table.positionOf;
  for (uint32_t k = 0; k < table.nodeCount; ++k) {
    const NodeEntry& entry = table.entries[k];
    if (entry.isLeaf != 0) continue;
    for (uint16_t child : {entry.child0, entry.child1})
      if (child >= IdLimit || positionOf[child] == NoEntry) return Status::UnknownChildNode;
  }
  return Status::Ok;
}

// One binary tree rooted at entry 0: no entry names the root as a child and
// every other entry is named exactly once. Then each entry but the root has a
// single parent, so the only shape left that is not a tree is a cycle cut off
// from the root; a walk from the root that reaches every entry rules it out.
// The walk visits each entry at most once, as no entry has two parents.
Status CheckTreeShape(const LoadedContainer& table) {
  const uint16_t* positionOf = table.positionOf;
  if (table.nodeCount == 0) return Status::Ok;
  uint16_t parents[MaxNodeCount] = {};
  for (uint32_t k = 0; k < table.nodeCount; ++k) {
    const NodeEntry& entry = table.entries[k];
    if (entry.isLeaf != 0) continue;
    ++parents[positionOf[entry.child0]];
    ++parents[positionOf[entry.child1]];
  }
  if (parents[0] != 0) return Status::TreeMalformed;
  for (uint32_t k = 1; k < table.nodeCount; ++k)
    if (parents[k] != 1) return Status::TreeMalformed;

  uint16_t pending[MaxNodeCount];
  uint32_t pendingCount = 0;
  uint32_t reached = 0;
  pending[pendingCount++] = 0;
  while (pendingCount > 0) {
    const NodeEntry& entry = table.entries[pending[--pendingCount]];
    ++reached;
    if (entry.isLeaf != 0) continue;
    // Each push is an entry not yet reached, so at most nodeCount are pending.
    pending[pendingCount++] = positionOf[entry.child0];
    pending[pendingCount++] = positionOf[entry.child1];
  }
  return reached == table.nodeCount ? Status::Ok : Status::TreeMalformed;
}

}  // namespace

Status LoadContainer(const uint8_t* block, uint64_t blockSize, LoadedContainer* table) {
  ContainerHeader header;
  Status error = ReadHeader(block, blockSize, &header);
  if (error == Status::Ok) error = ReadEntries(block, blockSize, header, table);
  if (error == Status::Ok) error = IndexIds(table);
  if (error == Status::Ok) error = CheckChildren(*table);
  if (error == Status::Ok) error = CheckTreeShape(*table);
  return error;
}

Status CheckStreamLength(const LoadedContainer& table) {
  if (table.uncompressedSize == 0 || table.entries[0].isLeaf != 0) return Status::Ok;
  const uint64_t streamBits = CodeWordBits * (table.wordBytes / CodeWordBytes);
  return table.uncompressedSize <= streamBits ? Status::Ok : Status::DataIncomplete;
}

uint64_t ContainerBytesTo(const LoadedContainer& table, uint64_t endBit) {
  return ContainerHeadBytes(table.nodeCount) + CodeWordBytes * ((endBit + CodeWordBits - 1) / CodeWordBits);
}

}  // namespace bryllo::detail
