// The packer's pieces that its ways of packing share: the code table, a
// lane's state, the table of joined pairs and the loop that packs two lanes
// side by side. packer.cpp defines them, with the whole-input packing;
// packer_chunks.cpp packs on a thread per chunk, and packer_ordered.cpp for
// a sink that takes its pieces in order.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "library/encode/coder.h"

// The packing loops come in a second copy built for BMI2 on x86-64, taken
// where the processor has it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRYLLO_PACK_BMI2 1
#endif

namespace bryllo::detail {

// The flushes that a pair table's packing takes (see ChoosePairFlush):
// groups of these many codes that fit the flush by the longest code, and
// groups of these many that check their lengths first.
using UncheckedPairFlushes = std::integer_sequence<int, 2, 3, 4, 6, 8>;
using CheckedPairFlushes = std::integer_sequence<int, 4, 6>;

struct CodeTable {
  uint64_t code[SymbolCount];
  uint32_t length[SymbolCount];
  uint32_t longest;  // over the byte values that occur
  // The codes of two bytes at once and their lengths, or null: see PairTable.
  const uint64_t* pairs = nullptr;
  const uint8_t* pairLengths = nullptr;
  // With pairs: the codes per flush, one of UncheckedPairFlushes or, checked,
  // of CheckedPairFlushes; a group must check that its codes fit the flush
  // when pairCodes * longest is past the flush's room.
  uint8_t pairCodes = 2;
  bool pairsChecked = false;
  bool bmi2 = false;  // the processor has BMI2, and the loops' copy for it is built
};

// The codes of the byte values that occur; the others keep an empty code,
// which no input byte asks for. Asks the processor for BMI2.
CodeTable LoadCodes(const NodeTable& nodes, const uint32_t symbolIndex[SymbolCount]);

// The state of one packing lane: the bytes still to pack, where the next
// complete bytes go, and the fewer than 8 bits pending below them.
struct Lane {
  const uint8_t* in;
  const uint8_t* end;
  uint8_t* out;
  uint64_t accumulator;
  uint32_t bits;
};

struct PairTable {
  std::unique_ptr<uint64_t[]> codes;
  std::unique_ptr<uint8_t[]> lengths;

  // Fills the pairs of `table` and points it at them when `length` bytes are
  // worth it (`minBytes` or more) and every code is short enough, and
  // chooses their flush from a sample of `input`; otherwise leaves it alone.
  void Attach(CodeTable* table, const uint8_t* input, uint64_t length, uint64_t minBytes);
};

// Sets table->pairCodes and pairsChecked to the flush that packs fastest
// by the longest code and, where groups are checked, the share of the
// input's groups that would pass the flush's room, counted on a sample.
// Requires table->pairs.
void ChoosePairFlush(CodeTable* table, const uint8_t* input, uint64_t length);

// Packs both lanes to their ends, side by side, with the table's flush: the
// one chosen with its pairs, or else the widest group of codes that the
// longest code allows; on the loops' copy for BMI2 where table.bmi2 says
// so. Like PackCodes' stores, a lane's reach at most 8 bytes past its last
// byte.
void PackAllTwo(const CodeTable& table, Lane& first, Lane& second);

// The steps a lane takes at its ends, outside the loops: the complete bytes
// of its accumulator stored, and codes packed one at a time until lane.end.
void FlushLane(Lane& lane);
void PackLaneCodeByCode(const CodeTable& table, Lane& lane);

}  // namespace bryllo::detail
