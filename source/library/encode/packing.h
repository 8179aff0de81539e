// The packer's pieces that its ways of packing share: the code table, a
// lane's state, the table of joined pairs and the loop that packs two lanes
// side by side. packer.cpp defines them, with the whole-input and the
// chunked packing; packer_ordered.cpp packs for a sink that takes its
// pieces in order.
#pragma once

#include <cstdint>
#include <memory>

#include "library/encode/coder.h"

namespace bryllo::detail {

struct CodeTable {
  uint64_t code[SymbolCount];
  uint32_t length[SymbolCount];
  uint32_t longest;  // over the byte values that occur
  // The codes of two bytes at once and their lengths, or null: see PairTable.
  const uint64_t* pairs = nullptr;
  const uint8_t* pairLengths = nullptr;
};

// The codes of the byte values that occur; the others keep an empty code,
// which no input byte asks for.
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
  // worth it (`minBytes` or more) and every code is short enough; otherwise
  // leaves it alone.
  void Attach(CodeTable* table, uint64_t length, uint64_t minBytes);
};

// Packs both lanes to their ends, side by side, with the widest group of
// codes per flush that the longest code allows. Like PackCodes' stores, a
// lane's reach at most 8 bytes past its last byte.
void PackAllTwo(const CodeTable& table, Lane& first, Lane& second);

}  // namespace bryllo::detail
