// The container writer: header, the tree's slots of the node table as
// entries, then the packed words. The file appears under its name only when
// all three pieces have been written.
#include <cstring>

#include "coder/coder.h"
#include "container/container.h"
#include "fileio/wholefile.h"

uint32_t CountTreeNodes() {
  // Every tree node weighs at least 1, the tree fills the leading slots, and
  // a tree has at most 511 nodes, so slot 511 at the latest has weight 0.
  for (uint32_t p = 0; p < NodeSlots; ++p)
    if (NodeTable[p].weight == 0) return p;
  return NodeSlots;
}

uint32_t FillContainerHead(uint32_t uncompressedSize, ContainerHeader* header,
                           NodeEntry entries[MaxNodeCount]) {
  const uint32_t count = CountTreeNodes();
  *header = ContainerHeader{};
  header->magic = ContainerMagic;
  header->uncompressedSize = uncompressedSize;
  header->nodeCount = static_cast<uint16_t>(count);
  for (uint32_t p = 0; p < count; ++p) {
    const NodeRecord& node = NodeTable[p];
    entries[p].id = node.id;
    entries[p].child0 = node.child0;
    entries[p].child1 = node.child1;
    // An internal node's symbol has no meaning; 0 keeps the file deterministic.
    entries[p].symbol = node.isLeaf ? node.symbol : 0;
    entries[p].isLeaf = node.isLeaf;
  }
  return count;
}

WriteResult WriteContainer(const char* outputName, const uint8_t* words, uint64_t wordBytes,
                           uint32_t uncompressedSize, uint32_t* nodeCount) {
  ContainerHeader header;
  NodeEntry entries[MaxNodeCount];
  const uint32_t count = FillContainerHead(uncompressedSize, &header, entries);
  *nodeCount = count;

  OsOutputFile file;
  if (!CreateOutputFile(outputName, &file)) return WriteResult::CreateFailed;
  if (!file.Write(&header, sizeof header) || !file.Write(entries, uint64_t{EntryBytes} * count) ||
      !file.Write(words, wordBytes) || !file.Commit())
    return WriteResult::WriteFailed;
  return WriteResult::Ok;
}
