// The Huffman coder: the node table with the byte statistics, tree
// construction, code assignment with its lookup indexes and the bit packer.
//
// All stages work in one node table of fixed-size records that the caller
// owns (one per compression, so compressions on different threads are
// independent). Counting, the tree and the codes allocate nothing; the
// packer takes memory of its own only for its pair table (a large input
// with short codes), for a buffer per lane when it packs into a sink, and
// for a word buffer with headroom when an input is too small to split.
// Links between records (child0, child1, parent) are node ids, never slot
// positions; an IdIndex turns an id into the slot that holds it. A record's
// slot changes as records move, its id never does.
#pragma once

#include <cstdint>

#include "library/chunks.h"
#include "library/format/format.h"
#include "library/sink.h"

namespace bryllo::detail {

// The node table has a slot for every id, which an IdIndex needs, and so
// an empty slot behind the largest tree, which a merge may push out of the
// table and CountTreeNodes stops at.
constexpr int NodeSlots = 2 * SymbolCount;
static_assert(NodeSlots >= IdLimit, "an IdIndex has a slot for every id");
static_assert(NodeSlots > MaxNodeCount, "an empty slot follows the largest tree");
constexpr uint16_t NoParent = 0xFFFF;
static_assert(NoParent >= IdLimit, "no node has the id that marks a missing parent");

// Deepest leaf any input below 2^32 bytes can produce: a leaf at depth d
// needs a total weight of at least Fibonacci(d + 2), and Fibonacci(48) =
// 4,807,526,976 is the first that exceeds 2^32 - 1 (Fibonacci(47) still
// fits), so d + 2 <= 47 and d <= 45; the bound keeps one depth of margin.
// The 64-bit code field holds every such path exactly.
constexpr int MaxCodeLength = 46;
// The code walk builds one bit more than the depth before its final shift.
static_assert(MaxCodeLength + 1 <= 64, "a code must fit the 64-bit code field");

struct NodeRecord {
  uint32_t weight;      // leaf: count of its byte value; internal: sum of children
  uint8_t symbol;       // leaf: its byte value
  uint64_t code;        // leaf of the tree: branch at the root in bit 0
  uint16_t codeLength;  // leaf of the tree: number of valid bits in code
  uint16_t child0;      // internal: id of the child reached on bit 0
  uint16_t child1;      // internal: id of the child reached on bit 1
  uint16_t parent;      // node of the tree: parent's id, NoParent for the root
  uint8_t isLeaf;       // 1 for leaves and empty slots, 0 for internal nodes
  uint16_t id;          // leaf: byte value; internal: FirstInternalId + merge number
};

struct NodeTable {
  NodeRecord slot[NodeSlots];
  NodeRecord& operator[](int p) { return slot[p]; }
  const NodeRecord& operator[](int p) const { return slot[p]; }
};

// The slot of each node id.
struct IdIndex {
  uint16_t slot[NodeSlots];
  uint16_t& operator[](int id) { return slot[id]; }
  uint16_t operator[](int id) const { return slot[id]; }
};

// ---- Statistics -------------------------------------------------------------

// All NodeSlots slots become empty slots (zero, isLeaf 1).
void ResetNodeTable(NodeTable& table);
// Slot p becomes the leaf of byte value p with its count over `input`.
// Requires a freshly reset table. `length` may be 0.
void CountSymbols(NodeTable& table, const uint8_t* input, uint64_t length);
// Slots 0..255: leaves by descending weight, equal weights by ascending byte
// value (a stable order). Slots 256..511 unchanged.
void SortLeaves(NodeTable& table);
// The last slot of 0..255 with a nonzero weight, or 0 when there is none;
// equal to the number of distinct byte values less one, and to the number of
// merges BuildTree performs.
int FindLastLeaf(const NodeTable& table);

// ---- Tree -------------------------------------------------------------------

// Performs lastLeaf merges in place: root in slot 0, the tree in slots
// 0..2*lastLeaf, the children of the node made by merge index i in slots
// 2i-1 (child1) and 2i (child0). Requires the table as SortLeaves left it.
void BuildTree(NodeTable& table, int lastLeaf);

// ---- Codes ------------------------------------------------------------------

// index[id] = slot for every slot 0..511 in order (later slots win, so id 0
// ends at 511, an empty slot).
void FillIdIndex(const NodeTable& table, IdIndex& index);
// Writes code and codeLength of every leaf in slots 1..2*lastLeaf by walking
// to the root. Requires FillIdIndex. Exact for every depth a 32-bit input can
// reach (MaxCodeLength).
void AssignCodes(NodeTable& table, const IdIndex& index, int lastLeaf);
// symbolIndex[s] = slot of the leaf of byte value s, for all 256 values.
void BuildSymbolIndex(const NodeTable& table, uint32_t symbolIndex[SymbolCount]);

// ---- The tree as container entries ------------------------------------------

// The number of tree nodes in the table: the first slot of weight 0.
uint32_t CountTreeNodes(const NodeTable& table);
// The tree's slots as container entries, in slot order; returns their
// number. The symbol of internal entries is 0.
uint32_t TreeEntries(const NodeTable& table, NodeEntry entries[MaxNodeCount]);

// ---- Packing ----------------------------------------------------------------

// Packs the code of every input byte, in order, into little-endian 32-bit
// words at `words`: stream bit k is bit k mod 32 of word k / 32; bits above
// the last stream bit are 0. Returns the number of words written.
// Requires: codes assigned and `words` at least WordBufferSize(length) bytes
// long; the headroom past the words may be overwritten. Never fails.
//
// From PairTableMinBytes of input on, the codes of two bytes are looked up
// at once in a table of every pair; a smaller `pairTableMinBytes` puts that
// path on small inputs (for fuzzing), with the same words.
constexpr uint64_t PairTableMinBytes = uint64_t{1} << 20;
uint64_t PackCodes(const NodeTable& table, const uint8_t* input, uint64_t length, const uint32_t symbolIndex[SymbolCount],
                   uint8_t* words, uint64_t pairTableMinBytes = PairTableMinBytes);

// The straightforward form of PackCodes, one bit at a time: the reference
// that the fast path must match byte for byte. Same contract.
uint64_t PackCodesBitByBit(const NodeTable& table, const uint8_t* input, uint64_t length,
                           const uint32_t symbolIndex[SymbolCount], uint8_t* words);

// The word buffer for an input of `length` bytes: the input length plus fixed
// headroom. Huffman never spends more than 8 bits per byte, so the packed
// words need at most length + 3 bytes, and the fast packer's last 8-byte
// store reaches at most 8 bytes past them.
constexpr uint64_t WordBufferHeadroom = 16;
constexpr uint64_t WordBufferSize(uint64_t length) { return length + WordBufferHeadroom; }

// ---- Several threads ---------------------------------------------------------
//
// The input may be split into chunks, counted and packed by one thread per
// chunk. The container does not depend on the split: the packed words are
// exactly those of PackCodes.

// Each chunk is split into two lanes that its thread packs side by side.
constexpr int LanesPerChunk = 2;
constexpr int MaxLanes = LanesPerChunk * MaxThreads;

struct ChunkCounts {
  int chunks;                      // 1 .. MaxThreads, one thread each
  uint64_t begin[MaxLanes + 1];    // lane j is input[begin[j], begin[j + 1]);
                                   // chunk k holds lanes 2k and 2k + 1
  uint32_t counts[MaxLanes][SymbolCount];  // byte counts of each lane
};

// Counts the input as 2 * chunks equal lanes, one thread per chunk of two,
// into `out`, and leaves the table exactly as CountSymbols would. Requires a
// freshly reset table and 1 <= chunks <= MaxThreads.
//
// With a hash, the input is also fed to it, in order, while it is in cache:
// with one chunk each block right after it is counted, with more by one
// task of its own beside the counting ones.
struct CheckHash;
void CountSymbolsInChunks(NodeTable& table, const uint8_t* input, uint64_t length, int chunks, ChunkCounts* out,
                          CheckHash* hash = nullptr);

// The number of 32-bit words the packed input fills, from the counts and the
// assigned codes alone.
uint64_t PackedWordCount(const NodeTable& table, const ChunkCounts& chunks, const uint32_t symbolIndex[SymbolCount]);

// PackCodes with one thread per chunk of `chunks`; the same words. Each lane
// knows its first stream bit from the counts of the lanes before it, so every
// thread puts its own part of `words`; the byte where two lanes meet is
// put by the first of them, which takes the second's bits of it from their
// counts. In memory, writes exactly PackedWordCount words and no byte past
// them, so the words may be the end of the caller's container.
//
// Into a sink, every byte of the words goes to it exactly once, from the
// packing threads, a piece at a time out of a buffer per lane: at most one
// piece per SinkPieceBytes of a lane's input and one more for its end.
// WriteFailed when the sink refused a piece; no piece is handed over once a
// thread has seen the refusal. Otherwise Ok, as always in memory. Either
// way *wordCount, when it is given, gets the number of words.
//
// The chunks are packed on up to `threads` threads (0: one per chunk); the
// words are the same for every count.
Status PackCodesInChunks(const NodeTable& table, const uint8_t* input, const ChunkCounts& chunks,
                         const uint32_t symbolIndex[SymbolCount], Destination& words, uint64_t* wordCount = nullptr,
                         uint64_t pairTableMinBytes = PairTableMinBytes, int threads = 0);

// ---- In order ----------------------------------------------------------------
//
// PackCodes' words for a sink that takes them only in order (standard
// output), after `head` (the container's header and entries): every piece's
// offset follows the last one's, and the pieces come from one thread at a
// time. The input is read in steps of `stepBytes`; consecutive steps make a
// block of at least `pieceBytes` bytes of words (the last may be shorter),
// and each block is packed by one of up to `threads` threads into a buffer of
// its own, then handed over as one piece, the head with the first. Two
// buffers per thread, each of a block's words and a little more: the memory
// is fixed whatever the input's size, at a few MiB per thread for the usual
// shape. The shape never changes a byte of the words; small ones let tests
// reach many blocks on small inputs.
struct OrderedShape {
  uint64_t stepBytes = uint64_t{1} << 16;
  uint64_t pieceBytes = uint64_t{5} << 18;  // 1.25 MiB
};
// WriteFailed when the sink refused a piece, and no piece is handed over
// after it; otherwise Ok. Either way *wordCount, when it is given, gets the
// number of words. Requires codes assigned and a destination with a sink.
Status PackCodesInOrder(const NodeTable& table, const uint8_t* input, uint64_t length,
                        const uint32_t symbolIndex[SymbolCount], const uint8_t* head, uint64_t headBytes, int threads,
                        Destination& container, uint64_t* wordCount = nullptr, const OrderedShape& shape = {},
                        uint64_t pairTableMinBytes = PairTableMinBytes);

}  // namespace bryllo::detail
