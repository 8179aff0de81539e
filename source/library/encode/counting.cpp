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
// Counts of the byte values over one or more ranges of the input, in
// tables that add up to the exact counts. A run of one byte value
// increments a table at a time, so with several the increments wait less
// on each table's last store: four tables suit most inputs, and eight pay
// where one value is most of the input (a skewed file counted 1.5 times as
// fast with eight, text and logs 3-5% slower). The first ProbeBytes that a
// counter takes, counted four tables wide, choose for the rest. Eight
// tables of about 1 KiB stay in the first-level cache. No count can
// overflow 32 bits because the input holds at most 2^32 - 1 bytes.
constexpr int MostTables = 8;
constexpr uint64_t ProbeBytes = 4096;
constexpr uint64_t StepBytes = 16;
// Each table is padded by a cache line: tables exactly 4 KiB apart (t and
// t + 4) put the counts of one value at addresses the processor's store
// forwarding takes for the same, and a skewed input then counted no faster
// with eight tables than with four.
constexpr int TablePadding = 64 / sizeof(uint32_t);

struct Counter {
  alignas(64) uint32_t counts[MostTables][SymbolCount + TablePadding];
  int tables = 0;  // 4 or MostTables once the probe has chosen

  Counter() { memset(counts, 0, sizeof counts); }

  // Whole steps of input[0, length): byte k of a step goes to table k mod
  // Tables. Returns the bytes counted.
  template <int Tables>
  uint64_t AddSteps(const uint8_t* input, uint64_t length) {
    uint64_t i = 0;
    for (; i + StepBytes <= length; i += StepBytes) {
      uint64_t low;
      uint64_t high;
      memcpy(&low, input + i, sizeof low);
      memcpy(&high, input + i + 8, sizeof high);
      for (int k = 0; k < 8; ++k) ++counts[k % Tables][(low >> (8 * k)) & 0xFF];
      for (int k = 0; k < 8; ++k) ++counts[k % Tables][(high >> (8 * k)) & 0xFF];
    }
    return i;
  }

  void Add(const uint8_t* input, uint64_t length) {
    uint64_t i = 0;
    if (tables == 0) {
      // The tables hold the probe's counts alone.
      i = AddSteps<4>(input, std::min(length, ProbeBytes));
      uint32_t most = 0;
      for (int p = 0; p < SymbolCount; ++p)
        most = std::max(most, counts[0][p] + counts[1][p] + counts[2][p] + counts[3][p]);
      tables = 2 * uint64_t{most} > i && i != 0 ? MostTables : 4;
    }
    if (tables == MostTables) {
      i += AddSteps<MostTables>(input + i, length - i);
    } else {
      i += AddSteps<4>(input + i, length - i);
    }
    for (; i < length; ++i) ++counts[0][input[i]];
  }

  void Sum(uint32_t result[SymbolCount]) const {
    for (int p = 0; p < SymbolCount; ++p) {
      uint32_t sum = 0;
      for (int t = 0; t < MostTables; ++t) sum += counts[t][p];
      result[p] = sum;
    }
  }
};

// Counts input[0, length) into `result`.
void CountRange(const uint8_t* input, uint64_t length, uint32_t result[SymbolCount]) {
  Counter counter;
  counter.Add(input, length);
  counter.Sum(result);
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
    Counter counter;
    for (uint64_t at = begin; at < end; at += HashBlockBytes) {
      const uint64_t length = std::min(HashBlockBytes, end - at);
      counter.Add(job->input + at, length);
      HashPiece(*job->hash, job->input + at, static_cast<size_t>(length));
    }
    counter.Sum(job->chunks->counts[j]);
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
