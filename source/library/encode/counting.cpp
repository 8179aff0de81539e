// Node table and symbol statistics: the first steps of compression on the
// caller's node table. After SortLeaves and FindLastLeaf the
// table holds one leaf per byte value in slots 0..255, by descending count
// (equal counts by ascending byte value), and empty slots behind them.
#include <algorithm>
#include <cstring>

#include "library/encode/coder.h"
#include "library/format/check.h"
#include "platform/workers.h"

namespace bryllo::detail {

void ResetNodeTable(NodeTable& table) {
  memset(&table, 0, sizeof table);
  for (NodeRecord& slot : table.slot) slot.isLeaf = 1;
}

namespace {
// Counts input[0, length) into `result`. Four tables break the store-to-load
// chain of runs of one byte value; their sum is the exact count. No count
// can overflow 32 bits because the input holds at most 2^32 - 1 bytes.
void CountRange(const uint8_t* input, uint64_t length, uint32_t result[SymbolCount]) {
  uint32_t counts[4][SymbolCount];
  memset(counts, 0, sizeof counts);
  uint64_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t eight;
    memcpy(&eight, input + i, sizeof eight);
    ++counts[0][eight & 0xFF];
    ++counts[1][(eight >> 8) & 0xFF];
    ++counts[2][(eight >> 16) & 0xFF];
    ++counts[3][(eight >> 24) & 0xFF];
    ++counts[0][(eight >> 32) & 0xFF];
    ++counts[1][(eight >> 40) & 0xFF];
    ++counts[2][(eight >> 48) & 0xFF];
    ++counts[3][eight >> 56];
  }
  for (; i < length; ++i) ++counts[0][input[i]];
  for (int p = 0; p < SymbolCount; ++p) result[p] = counts[0][p] + counts[1][p] + counts[2][p] + counts[3][p];
}

void StoreLeaves(NodeTable& table, const uint32_t* const* counts, int tables) {
  for (int p = 0; p < SymbolCount; ++p) {
    for (int t = 0; t < tables; ++t) table[p].weight += counts[t][p];
    table[p].symbol = static_cast<uint8_t>(p);
    table[p].id = static_cast<uint16_t>(p);
  }
}

struct CountJob {
  const uint8_t* input;
  ChunkCounts* chunks;
  CheckHash* hash;
  uint64_t length;
};

// Blocks of the input counted and hashed in turn: small enough that a
// block is still in the first- or second-level cache when it is hashed.
constexpr uint64_t HashBlockBytes = uint64_t{1} << 15;

void CountChunk(void* context, int k) {
  auto* job = static_cast<CountJob*>(context);
  if (k == job->chunks->chunks) {
    HashPiece(*job->hash, job->input, static_cast<size_t>(job->length));
    return;
  }
  for (int j = LanesPerChunk * k; j < LanesPerChunk * (k + 1); ++j) {
    const uint64_t begin = job->chunks->begin[j];
    const uint64_t end = job->chunks->begin[j + 1];
    if (job->hash == nullptr || job->chunks->chunks != 1) {
      CountRange(job->input + begin, end - begin, job->chunks->counts[j]);
      continue;
    }
    uint32_t* counts = job->chunks->counts[j];
    memset(counts, 0, sizeof job->chunks->counts[j]);
    for (uint64_t at = begin; at < end; at += HashBlockBytes) {
      const uint64_t length = std::min(HashBlockBytes, end - at);
      uint32_t block[256];
      CountRange(job->input + at, length, block);
      for (int p = 0; p < 256; ++p) counts[p] += block[p];
      HashPiece(*job->hash, job->input + at, static_cast<size_t>(length));
    }
  }
}
}  // namespace

void CountSymbols(NodeTable& table, const uint8_t* input, uint64_t length) {
  uint32_t counts[SymbolCount];
  CountRange(input, length, counts);
  const uint32_t* tables[1] = {counts};
  StoreLeaves(table, tables, 1);
}

void CountSymbolsInChunks(NodeTable& table, const uint8_t* input, uint64_t length, int chunks, ChunkCounts* out,
                          CheckHash* hash) {
  const int lanes = LanesPerChunk * chunks;
  out->chunks = chunks;
  for (int j = 0; j < lanes; ++j) out->begin[j] = length / static_cast<uint64_t>(lanes) * static_cast<uint64_t>(j);
  out->begin[lanes] = length;
  CountJob job{input, out, hash, length};
  RunParallel(hash != nullptr && chunks > 1 ? chunks + 1 : chunks, CountChunk, &job);
  const uint32_t* tables[MaxLanes];
  for (int j = 0; j < lanes; ++j) tables[j] = out->counts[j];
  StoreLeaves(table, tables, lanes);
}

void SortLeaves(NodeTable& table) {
  // The slots are ordered by (weight descending, slot ascending): a total
  // order, so any sort gives the one result a stable sort by weight gives,
  // in about 256 * 8 comparisons rather than an exchange sort's 256^2 / 2,
  // which took a quarter of the instructions of a small file's whole run.
  // Nothing is allocated. Slot SymbolCount, empty, stays where it is, as in
  // a sort that took it in.
  uint16_t order[SymbolCount];
  for (int p = 0; p < SymbolCount; ++p) order[p] = static_cast<uint16_t>(p);
  std::sort(order, order + SymbolCount, [&table](uint16_t a, uint16_t b) {
    const uint32_t wa = table[a].weight;
    const uint32_t wb = table[b].weight;
    return wa != wb ? wa > wb : a < b;
  });
  NodeRecord sorted[SymbolCount];
  for (int p = 0; p < SymbolCount; ++p) sorted[p] = table[order[p]];
  std::copy(sorted, sorted + SymbolCount, table.slot);
}

int FindLastLeaf(const NodeTable& table) {
  for (int p = SymbolCount - 1; p >= 0; --p)
    if (table[p].weight != 0) return p;
  return 0;
}

}  // namespace bryllo::detail
