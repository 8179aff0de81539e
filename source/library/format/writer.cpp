// The container writer: the header, the tree entries, then the packed words,
// laid out in memory exactly as the file holds them.
#include <cstring>

#include "library/format/container.h"

namespace bryllo::detail {

uint64_t ContainerHeadBytes(uint32_t nodeCount) { return HeaderBytes + uint64_t{EntryBytes} * nodeCount; }

void WriteContainerHead(uint32_t uncompressedSize, const NodeEntry* entries, uint32_t nodeCount, bool recordFollows,
                        uint8_t* out) {
  ContainerHeader header{};
  header.magic = ContainerMagic;
  header.uncompressedSize = uncompressedSize;
  header.nodeCount = static_cast<uint16_t>(nodeCount);
  // The container gives the reserved bytes no meaning; a member marks them.
  header.reserved = recordFollows ? RecordFollows : 0;
  memcpy(out, &header, sizeof header);
  if (nodeCount != 0) memcpy(out + HeaderBytes, entries, uint64_t{EntryBytes} * nodeCount);
}

}  // namespace bryllo::detail
