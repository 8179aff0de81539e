// The container writer: the header, the tree entries, then the packed words,
// laid out in memory exactly as the file holds them.
#include <cstring>

#include "library/format/container.h"

namespace bryllo::detail {

uint64_t ContainerHeadBytes(uint32_t nodeCount) { return HeaderBytes + uint64_t{EntryBytes} * nodeCount; }

void WriteContainerHead(uint32_t uncompressedSize, const NodeEntry* entries, uint32_t nodeCount, uint8_t* out) {
  ContainerHeader header{};
  header.magic = ContainerMagic;
  header.uncompressedSize = uncompressedSize;
  header.nodeCount = static_cast<uint16_t>(nodeCount);
  // The reserved bytes have no meaning; 0 keeps the file deterministic.
  header.reserved = 0;
  memcpy(out, &header, sizeof header);
  if (nodeCount != 0) memcpy(out + HeaderBytes, entries, uint64_t{EntryBytes} * nodeCount);
}

}  // namespace bryllo::detail
