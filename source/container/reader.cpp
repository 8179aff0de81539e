// The container reader and the reference decoder.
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

#include "coder/coder.h"
#include "container/container.h"

const char* ContainerErrorText(ContainerError error) {
  switch (error) {
    case ContainerError::None: return "";
    case ContainerError::Signature: return "ERROR: Signature incorrect!\n";
    case ContainerError::TooShort: return "ERROR: Header incomplete!\n";
    case ContainerError::TooManyNodes: return "ERROR: Too many tree nodes!\n";
    case ContainerError::EntriesMissing: return "ERROR: Tree entries incomplete!\n";
    case ContainerError::NoTree: return "ERROR: Tree missing!\n";
    case ContainerError::BadId: return "ERROR: Node id out of range!\n";
    case ContainerError::DuplicateId: return "ERROR: Node id repeated!\n";
    case ContainerError::BadChild: return "ERROR: Unknown child node!\n";
    case ContainerError::NotATree: return "ERROR: Tree malformed!\n";
    case ContainerError::StreamEnded: return "ERROR: Compressed data incomplete!\n";
  }
  return "";
}

namespace {

// Marks an id that no entry of the container has.
constexpr uint16_t NoEntry = 0xFFFF;
static_assert(MaxNodeCount < NoEntry, "every entry position differs from the marker");
// EntryTable and IdIndex must take every position and every id that the
// checks below let through.
static_assert(MaxNodeCount <= sizeof(EntryTable::entries) / sizeof(NodeEntry));
static_assert(IdLimit <= sizeof(IdIndex) / sizeof(IdIndex[0]));

// Format note: the magic is compared before the header's length, so a file of
// fewer than 4 bytes, which cannot begin with "MkVa", is refused like any
// other file that is not a container. The reserved bytes are never looked at.
ContainerError ReadHeader(const uint8_t* block, uint64_t blockSize, ContainerHeader* header) {
  uint32_t magic;
  if (blockSize < sizeof magic) return ContainerError::Signature;
  memcpy(&magic, block, sizeof magic);
  if (magic != ContainerMagic) return ContainerError::Signature;
  if (blockSize < HeaderBytes) return ContainerError::TooShort;
  memcpy(header, block, HeaderBytes);
  return ContainerError::None;
}

// Format note: nodeCount 0 is a valid tree only for uncompressedSize 0 (the
// container of an empty input); any byte to decode needs a root.
ContainerError ReadEntries(const uint8_t* block, uint64_t blockSize, const ContainerHeader& header,
                           EntryTable* table) {
  if (header.nodeCount > MaxNodeCount) return ContainerError::TooManyNodes;
  const uint64_t entriesEnd = HeaderBytes + uint64_t{EntryBytes} * header.nodeCount;
  if (blockSize < entriesEnd) return ContainerError::EntriesMissing;
  if (header.uncompressedSize > 0 && header.nodeCount == 0) return ContainerError::NoTree;
  table->uncompressedSize = header.uncompressedSize;
  table->nodeCount = header.nodeCount;
  if (header.nodeCount != 0) memcpy(table->entries, block + HeaderBytes, uint64_t{EntryBytes} * header.nodeCount);
  table->words = block + entriesEnd;
  table->wordBytes = blockSize - entriesEnd;
  return ContainerError::None;
}

// positionOf[id] = the position of the entry with that id, NoEntry for an id
// that no entry has. Ids are checked for range before they index anything.
ContainerError IndexIds(const EntryTable& table, uint16_t positionOf[IdLimit]) {
  for (uint32_t id = 0; id < IdLimit; ++id) positionOf[id] = NoEntry;
  for (uint32_t k = 0; k < table.nodeCount; ++k) {
    const uint16_t id = table.entries[k].id;
    if (id >= IdLimit) return ContainerError::BadId;
    if (positionOf[id] != NoEntry) return ContainerError::DuplicateId;
    positionOf[id] = static_cast<uint16_t>(k);
  }
  return ContainerError::None;
}

// Format note: the children of a leaf have no meaning and are never followed,
// so only internal entries (isLeaf 0) must name entries of this container.
ContainerError CheckChildren(const EntryTable& table, const uint16_t positionOf[IdLimit]) {
  for (uint32_t k = 0; k < table.nodeCount; ++k) {
    const NodeEntry& entry = table.entries[k];
    if (entry.isLeaf != 0) continue;
    for (uint16_t child : {entry.child0, entry.child1})
      if (child >= IdLimit || positionOf[child] == NoEntry) return ContainerError::BadChild;
  }
  return ContainerError::None;
}

// One binary tree rooted at entry 0: no entry names the root as a child and
// every other entry is named exactly once. Then each entry but the root has a
// single parent, so the only shape left that is not a tree is a cycle cut off
// from the root; a walk from the root that reaches every entry rules it out.
// The walk visits each entry at most once, as no entry has two parents.
ContainerError CheckTreeShape(const EntryTable& table, const uint16_t positionOf[IdLimit]) {
  if (table.nodeCount == 0) return ContainerError::None;
  uint16_t parents[MaxNodeCount] = {};
  for (uint32_t k = 0; k < table.nodeCount; ++k) {
    const NodeEntry& entry = table.entries[k];
    if (entry.isLeaf != 0) continue;
    ++parents[positionOf[entry.child0]];
    ++parents[positionOf[entry.child1]];
  }
  if (parents[0] != 0) return ContainerError::NotATree;
  for (uint32_t k = 1; k < table.nodeCount; ++k)
    if (parents[k] != 1) return ContainerError::NotATree;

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
  return reached == table.nodeCount ? ContainerError::None : ContainerError::NotATree;
}

// The bit reader of the reference decoder: the word being taken apart, how
// many of its bits are taken, and the index of the next word. A word is
// fetched only when one of its bits is needed, so a stream that fills its
// last word exactly never asks for the word after it. Only whole words count:
// one to three bytes after the last word can hold no needed bit.
struct BitReader {
  const uint8_t* words;
  uint64_t wordCount;
  uint64_t nextWord = 0;
  CodeWord current = 0;
  unsigned taken = 32;  // no word fetched yet

  // The next stream bit, or false when it lies past the last whole word.
  bool TakeBit(unsigned* bit) {
    if (taken == 32) {
      if (nextWord == wordCount) return false;
      memcpy(&current, words + 4 * nextWord, sizeof current);  // little-endian, as the file
      ++nextWord;
      taken = 0;
    }
    *bit = (current >> taken) & 1u;
    ++taken;
    return true;
  }
};

}  // namespace

ContainerError LoadContainer(const uint8_t* block, uint64_t blockSize, EntryTable* table) {
  ContainerHeader header;
  ContainerError error = ReadHeader(block, blockSize, &header);
  if (error == ContainerError::None) error = ReadEntries(block, blockSize, header, table);
  uint16_t positionOf[IdLimit];
  if (error == ContainerError::None) error = IndexIds(*table, positionOf);
  if (error == ContainerError::None) error = CheckChildren(*table, positionOf);
  if (error == ContainerError::None) error = CheckTreeShape(*table, positionOf);
  if (error != ContainerError::None) return error;
  // IdIndex changes only for a container that is sound.
  for (uint32_t k = 0; k < table->nodeCount; ++k) IdIndex[table->entries[k].id] = static_cast<uint16_t>(k);
  return ContainerError::None;
}

ContainerError CheckStreamLength(const EntryTable& table) {
  if (table.uncompressedSize == 0 || table.entries[0].isLeaf != 0) return ContainerError::None;
  const uint64_t streamBits = 32 * (table.wordBytes / 4);
  return table.uncompressedSize <= streamBits ? ContainerError::None : ContainerError::StreamEnded;
}

ContainerError DecodeStream(const EntryTable& table, uint8_t* output) {
  const uint32_t size = table.uncompressedSize;
  if (size == 0) return ContainerError::None;
  const NodeEntry& root = table.entries[0];
  // Format note: a leaf as root (an input of a single byte value) has codes
  // of no bits; the stream is empty and no word is fetched.
  if (root.isLeaf != 0) {
    memset(output, root.symbol, size);
    return ContainerError::None;
  }
  BitReader reader{table.words, table.wordBytes / 4};
  for (uint32_t i = 0; i < size; ++i) {
    const NodeEntry* entry = &root;
    while (entry->isLeaf == 0) {
      unsigned bit;
      if (!reader.TakeBit(&bit)) return ContainerError::StreamEnded;
      entry = &table.entries[IdIndex[bit ? entry->child1 : entry->child0]];
    }
    // Format note: only a leaf's symbol is output; an internal entry's symbol
    // has no meaning and is never read.
    output[i] = entry->symbol;
  }
  return ContainerError::None;
}
