// Node table and symbol statistics: the global table of node records and the
// first steps of compression on it. After SortLeaves and FindLastLeaf the
// table holds one leaf per byte value in slots 0..255, by descending count
// (equal counts by ascending byte value), and empty slots behind them.
#include <cstring>

#include "coder/coder.h"

NodeRecord NodeTable[NodeSlots];

void ResetNodeTable() {
  memset(NodeTable, 0, sizeof NodeTable);
  for (NodeRecord& slot : NodeTable) slot.isLeaf = 1;
}

void CountSymbols(const uint8_t* input, uint64_t length) {
  // Four tables break the store-to-load chain of runs of one byte value;
  // their sum is the exact count. No count can overflow 32 bits because the
  // input holds at most 2^32 - 1 bytes.
  static uint32_t counts[4][256];
  memset(counts, 0, sizeof counts);
  uint64_t i = 0;
  for (; i + 4 <= length; i += 4) {
    ++counts[0][input[i]];
    ++counts[1][input[i + 1]];
    ++counts[2][input[i + 2]];
    ++counts[3][input[i + 3]];
  }
  for (; i < length; ++i) ++counts[0][input[i]];
  for (int p = 0; p < 256; ++p) {
    NodeTable[p].weight += counts[0][p] + counts[1][p] + counts[2][p] + counts[3][p];
    NodeTable[p].symbol = static_cast<uint8_t>(p);
    NodeTable[p].id = static_cast<uint16_t>(p);
  }
}

void SortLeaves() {
  // An exchange sort over slots 0..256 that never swaps equal weights, so it
  // is stable. Slot 256 is empty (weight 0) and never moves: no weight is
  // less than 0.
  for (int k = 256; k >= 1; --k) {
    for (int j = 1; j <= k; ++j) {
      if (NodeTable[j - 1].weight < NodeTable[j].weight) {
        NodeRecord swap = NodeTable[j - 1];
        NodeTable[j - 1] = NodeTable[j];
        NodeTable[j] = swap;
      }
    }
  }
}

int FindLastLeaf() {
  for (int p = 255; p >= 0; --p)
    if (NodeTable[p].weight != 0) return p;
  return 0;
}
