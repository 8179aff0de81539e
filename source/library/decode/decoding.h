// The decoder's shared pieces: the lookup tables built from an accepted
// tree, and the steps that read codes from the stream by bit position.
//
// A cursor is a bit position in the stream and nothing else: stream bit k is
// bit k mod 8 of byte k / 8 (bit k mod 32 of word k / 32). The checked steps
// never read a byte at or past the stream end they are given; the unchecked
// ones state the room they need, and the cursor loop proves it once per batch
// of rounds.
#pragma once

#include <cstdint>

#include "library/decode/decoders.h"

namespace bryllo::detail {

// A node of the walk: a leaf is LeafMark | symbol, an internal node its
// position in the entries.
constexpr uint16_t LeafMark = 0x8000;
static_assert(MaxNodeCount < LeafMark);
// The root is entry 0 of every container that LoadContainer accepts.
constexpr uint16_t RootNode = 0;

// The tables are indexed by the next TableBits stream bits. The two tables
// (16 KiB and 32 KiB) stay in the first-level cache of current cores, and
// 12 bits hold two to four codes of most text and binary inputs.
constexpr unsigned TableBits = 12;
constexpr uint32_t TableSize = 1u << TableBits;
constexpr uint64_t TableMask = TableSize - 1;

// A lookup of `single`: bits 0-7 the bits taken, bits 8-15 the number of
// symbols (0 for a code longer than TableBits, else 1), from bit 16 on the
// symbol, or for a long code the node reached after TableBits bits.
constexpr uint64_t MakeLookup(uint64_t payload, uint32_t bits, uint32_t count) {
  return bits | uint64_t{count} << 8 | payload << 16;
}
constexpr uint32_t LookupBits(uint64_t entry) { return static_cast<uint32_t>(entry & 0xFF); }
constexpr uint32_t LookupCount(uint64_t entry) { return static_cast<uint32_t>((entry >> 8) & 0xFF); }
constexpr uint64_t LookupPayload(uint64_t entry) { return entry >> 16; }

// Symbols of one `multi` lookup at most: they are stored as one 4-byte word,
// so every writer of a lookup leaves 3 bytes of room past its last symbol.
constexpr uint32_t MultiSymbols = 4;
constexpr uint64_t StoreSlack = MultiSymbols - 1;

// A `multi` lookup is split in two tables of the same index. Its length,
// bits | count << 8, is what the next lookup waits for: the shift by it
// needs no extraction, as a shift takes only the low 6 bits of its count
// and the bits taken are at most TableBits. Its symbols, first in the low
// byte, are stored as they are. Together 24 KiB, with `single` 40 KiB.
constexpr uint16_t MultiLength(uint32_t bits, uint32_t count) { return static_cast<uint16_t>(bits | count << 8); }
constexpr uint64_t MultiCount(uint64_t length) { return length >> 8; }
static_assert(TableBits < 64, "the bits taken survive a shift count's masking");

struct DecodeTables {
  uint16_t child[MaxNodeCount][2];  // the node on each branch of an internal node
  unsigned longest;                 // the longest code, in bits
  unsigned lengthStep;              // the largest d that divides every code length
  uint32_t single[TableSize];       // one code: the first code of the index bits
  // As many whole codes as fit the index bits, up to MultiSymbols; for a
  // code longer than TableBits the length 0, and as its symbols the node
  // reached after TableBits bits.
  uint16_t multiLength[TableSize];
  uint32_t multiSymbols[TableSize];
  // The cursor loop's copy for a CPU with LZCNT runs: CpuHasLzcnt when the
  // tables are built. Both copies give the same bytes.
  bool countsLeadingZeros;
};

// Requires a table that LoadContainer accepted with an internal root.
void BuildDecodeTables(const LoadedContainer& table, DecodeTables* tables);

// The 64 stream bits from `bit` on, of which the low 57 are stream bits.
// Requires bit / 8 + 8 <= the stream's bytes.
inline uint64_t PeekBits(const uint8_t* stream, uint64_t bit) {
  uint64_t word;
  __builtin_memcpy(&word, stream + bit / 8, sizeof word);
  return word >> (bit % 8);
}
constexpr unsigned PeekedBits = 57;

// One code from *bit, checked: false when one of its bits lies at or past
// `endBit`. Reads no byte at or past endBit / 8 rounded up.
bool DecodeCode(const DecodeTables& tables, const uint8_t* stream, uint64_t endBit, uint64_t* bit, uint8_t* symbol);

// Lookups a cursor makes per round: one peek of PeekedBits serves them all.
constexpr unsigned LookupsPerRound = 4;
static_assert(LookupsPerRound * TableBits <= PeekedBits, "the lookups of a round must fit one peek");

// The most bits a round of one cursor takes: a lookup takes at most
// TableBits, or one long code.
inline uint64_t RoundBits(const DecodeTables& tables) {
  return uint64_t{LookupsPerRound} * (tables.longest > TableBits ? tables.longest : TableBits);
}

// The loop loads 8 bytes up to 63 bits past a cursor's bit, so no round may
// begin within this many bits of the stream's end.
constexpr uint64_t FastTailBits = 128;

// Cursors decoded side by side in one loop at most.
constexpr int MaxCursors = 8;

// A cursor of the interleaved loop: its bit, where its next symbol goes, and
// the bit before which every round must end.
struct Cursor {
  uint64_t bit;
  uint8_t* out;
  uint64_t limit;
};

// Runs every cursor on for as long as a whole round fits below its limit,
// the ones with room left side by side. Requires, for each cursor, limit <=
// 8 * (stream bytes) - FastTailBits (so every load is inside the stream) and room
// from `out` for (limit - bit) + StoreSlack bytes: every code takes a bit at
// least, so that many symbols can start below the limit, and a store reaches
// StoreSlack bytes past the last. Every code taken starts below the limit.
// Afterwards each cursor has fewer than RoundBits bits to its limit.
void RunCursors(const DecodeTables& tables, const uint8_t* stream, Cursor* cursors, int count);

}  // namespace bryllo::detail
