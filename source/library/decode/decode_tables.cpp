// The decoder's tables and its checked one-code step.
//
// Built once per container from a tree that LoadContainer accepted: every
// internal entry has two children, every walk from the root ends at a leaf,
// so every string of bits parses into codes and every table index has an
// entry. The checked step reads nothing at or past the end it is given.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "library/cpu.h"
#include "library/decode/decoding.h"

namespace bryllo::detail {

namespace {

// Enters node `node`, reached by the `depth` low bits `path`, into `single`.
// The recursion is at most TableBits deep.
void FillSingle(DecodeTables* tables, uint16_t node, uint32_t path, unsigned depth) {
  if ((node & LeafMark) != 0 || depth == TableBits) {
    const uint64_t entry = (node & LeafMark) != 0 ? MakeLookup(node & 0xFF, depth, 1) : MakeLookup(node, TableBits, 0);
    for (uint32_t high = 0; high < (TableSize >> depth); ++high)
      tables->single[path | high << depth] = static_cast<uint32_t>(entry);
    return;
  }
  FillSingle(tables, tables->child[node][0], path, depth + 1);
  FillSingle(tables, tables->child[node][1], path | 1u << depth, depth + 1);
}

// The longest code and the largest step that divides every code length.
// True code starts all lie at multiples of that step, which is what lets a
// guessed start be placed where a true one can be.
void MeasureCodes(DecodeTables* tables) {
  struct Pending {
    uint16_t node;
    unsigned depth;
  };
  Pending pending[MaxNodeCount];
  uint32_t count = 0;
  unsigned longest = 0;
  unsigned step = 0;
  pending[count++] = {RootNode, 0};
  while (count > 0) {
    const Pending p = pending[--count];
    if ((p.node & LeafMark) != 0) {
      longest = std::max(longest, p.depth);
      step = std::gcd(step, p.depth);
      continue;
    }
    pending[count++] = {tables->child[p.node][0], p.depth + 1};
    pending[count++] = {tables->child[p.node][1], p.depth + 1};
  }
  tables->longest = longest;
  tables->lengthStep = std::max(step, 1u);
}

}  // namespace

void BuildDecodeTables(const LoadedContainer& table, DecodeTables* tables) {
  for (uint32_t k = 0; k < table.nodeCount; ++k) {
    const NodeEntry& entry = table.entries[k];
    if (entry.isLeaf != 0) continue;
    const uint16_t positions[2] = {table.positionOf[entry.child0], table.positionOf[entry.child1]};
    for (int b = 0; b < 2; ++b) {
      const NodeEntry& child = table.entries[positions[b]];
      tables->child[k][b] = child.isLeaf != 0 ? static_cast<uint16_t>(LeafMark | child.symbol) : positions[b];
    }
  }
  FillSingle(tables, RootNode, 0, 0);
  MeasureCodes(tables);
  tables->countsLeadingZeros = CpuHasLzcnt();
  // Whole codes are taken from the index bits while they fit, up to
  // MultiSymbols; each further code is looked up in `single` with the bits
  // after the ones taken.
  for (uint32_t index = 0; index < TableSize; ++index) {
    const uint32_t first = tables->single[index];
    if (LookupCount(first) == 0) {
      tables->multiLength[index] = MultiLength(0, 0);
      tables->multiSymbols[index] = static_cast<uint32_t>(LookupPayload(first));
      continue;
    }
    uint32_t used = 0;
    uint32_t symbols = 0;
    uint32_t payload = 0;
    while (symbols < MultiSymbols && used < TableBits) {
      const uint32_t next = tables->single[index >> used];
      if (LookupCount(next) == 0 || used + LookupBits(next) > TableBits) break;
      payload |= static_cast<uint32_t>(LookupPayload(next) & 0xFF) << (8 * symbols);
      used += LookupBits(next);
      ++symbols;
    }
    tables->multiLength[index] = MultiLength(used, symbols);
    tables->multiSymbols[index] = payload;
  }
}

bool DecodeCode(const DecodeTables& tables, const uint8_t* stream, uint64_t endBit, uint64_t* bit, uint8_t* symbol) {
  uint64_t at = *bit;
  uint16_t node = RootNode;
  // With PeekedBits in hand inside the end, a short code is one lookup.
  if (at + 64 <= endBit) {
    const uint32_t entry = tables.single[PeekBits(stream, at) & TableMask];
    at += LookupBits(entry);
    node = static_cast<uint16_t>(LookupCount(entry) != 0 ? LeafMark | LookupPayload(entry) : LookupPayload(entry));
  }
  while ((node & LeafMark) == 0) {
    if (at >= endBit) return false;
    node = tables.child[node][(stream[at / 8] >> (at % 8)) & 1];
    ++at;
  }
  *bit = at;
  *symbol = static_cast<uint8_t>(node);
  return true;
}

void DecodeTablesRelease::operator()(DecodeTables* tables) const noexcept { delete tables; }

DecodeTablesPtr MakeDecodeTables(const LoadedContainer& table) {
  DecodeTablesPtr tables(new DecodeTables);
  BuildDecodeTables(table, tables.get());
  return tables;
}

}  // namespace bryllo::detail
