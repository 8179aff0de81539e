// The container: the one description of the compressed file format, used by
// both the writer and the reader.
//
//   offset 0                  ContainerHeader (12 bytes)
//   offset 12                 nodeCount NodeEntry records, entry 0 the root
//   offset 12 + 8*nodeCount   CodeWords up to the end of the file
//
// All multi-byte values are little-endian. Stream bit k is bit (k mod 32) of
// CodeWord k / 32, least significant first; each code enters the stream from
// its root-side branch; branch 0 leads to child0, branch 1 to child1. The file
// stores no word count and no checksum: a reader decodes uncompressedSize
// bytes and ignores whatever follows the last word it needed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace bryllo::detail {

constexpr uint32_t ContainerMagic = 0x61566B4D;  // the bytes "MkVa" in file order

struct ContainerHeader {
  uint32_t magic;
  uint32_t uncompressedSize;
  uint16_t nodeCount;
  uint16_t reserved;  // no meaning to the container; see RecordFollows
};
static_assert(sizeof(ContainerHeader) == 12);
static_assert(offsetof(ContainerHeader, uncompressedSize) == 4);
static_assert(offsetof(ContainerHeader, nodeCount) == 8);
static_assert(offsetof(ContainerHeader, reserved) == 10);

struct NodeEntry {
  uint16_t id;      // leaf: byte value; internal: FirstInternalId + merge number
  uint16_t child0;  // internal: id of the child on bit 0; 0 in a leaf
  uint16_t child1;  // internal: id of the child on bit 1; 0 in a leaf
  uint8_t symbol;   // leaf: its byte value; internal: no meaning, written as 0
  uint8_t isLeaf;   // 1 leaf, 0 internal (a reader tests zero / non-zero)
};
static_assert(sizeof(NodeEntry) == 8);
static_assert(offsetof(NodeEntry, child0) == 2);
static_assert(offsetof(NodeEntry, child1) == 4);
static_assert(offsetof(NodeEntry, symbol) == 6);
static_assert(offsetof(NodeEntry, isLeaf) == 7);

using CodeWord = uint32_t;
constexpr uint32_t CodeWordBytes = sizeof(CodeWord);
constexpr uint32_t CodeWordBits = 8 * CodeWordBytes;

constexpr uint32_t HeaderBytes = sizeof(ContainerHeader);
constexpr uint32_t EntryBytes = sizeof(NodeEntry);
// The alphabet is the byte values, and a leaf's id is its value. A tree
// over all of them has SymbolCount leaves and SymbolCount - 1 internal
// nodes, one per merge, whose ids count up from FirstInternalId (one past
// SymbolCount, which no node has); every id is below IdLimit.
constexpr int SymbolCount = 256;
constexpr uint32_t MaxNodeCount = 2 * SymbolCount - 1;
constexpr uint16_t FirstInternalId = SymbolCount + 1;
constexpr uint32_t IdLimit = FirstInternalId + (SymbolCount - 1);
static_assert(SymbolCount - 1 == std::numeric_limits<decltype(NodeEntry::symbol)>::max(),
              "a leaf's symbol byte holds every value of the alphabet");
static_assert(IdLimit - 1 <= std::numeric_limits<decltype(NodeEntry::id)>::max(), "an entry's id holds every id");
static_assert(MaxNodeCount <= std::numeric_limits<decltype(ContainerHeader::nodeCount)>::max(),
              "the header counts the largest tree");

// The check record that may follow a container, written by bry and by
// Options::check: the container it follows is exactly the one above, so a
// reader of the container alone never sees it (it stops at the last word it
// needs). Together the two are a member; a file is members one after another.
//
//   offset 0   checkMagic      the bytes "BryC", which no container begins with
//   offset 4   restoredSize    the container's uncompressedSize again
//   offset 8   containerBytes  the container's length: header, entries and the words it uses
//   offset 16  hash            XXH3-64 (seed 0) of the restored bytes
constexpr uint32_t CheckMagic = 0x43797242;  // the bytes "BryC" in file order

struct CheckRecord {
  uint32_t checkMagic;
  uint32_t restoredSize;
  uint64_t containerBytes;
  uint64_t hash;
};
static_assert(sizeof(CheckRecord) == 24);
static_assert(offsetof(CheckRecord, restoredSize) == 4);
static_assert(offsetof(CheckRecord, containerBytes) == 8);
static_assert(offsetof(CheckRecord, hash) == 16);
static_assert(CheckMagic != ContainerMagic);
constexpr uint32_t CheckRecordBytes = sizeof(CheckRecord);

// Format note: the container gives its header's reserved field no meaning,
// and a reader of the container alone never looks at it. A member's writer
// sets this bit there when a check record follows the container, so that a
// checked member says so in itself: one whose record was cut off, or whose
// header was changed so that its words swallow the record, is refused rather
// than restored unchecked. A record after a container without the bit is
// verified all the same. The other bits are written as 0 and not read.
constexpr uint16_t RecordFollows = 0x0001;

// The records are stored as the machine's own layout, which matches the file
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "the container is little-endian");

}  // namespace bryllo::detail
