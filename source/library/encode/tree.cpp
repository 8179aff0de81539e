// Tree construction inside the node table. Invariant before the merge with
// index i: slots 0..i are the active nodes (no parent yet) by descending
// weight; behind them the merged nodes, then the leaves of weight 0, then the
// empty slots. Each merge joins the last two active slots and inserts the new
// node in front of every active node of its weight or less.
#include <cstring>

#include "library/encode/coder.h"

namespace bryllo::detail {

void BuildTree(NodeTable& table, int lastLeaf) {
  for (int i = lastLeaf; i >= 1; --i) {
    // No sum can exceed the input length, which fits 32 bits.
    uint32_t weight = table[i - 1].weight + table[i].weight;
    uint16_t newId = static_cast<uint16_t>(FirstInternalId + lastLeaf - i);
    int pos = 0;
    for (int j = i - 1; j >= 0; --j) {
      if (table[j].weight > weight) {
        pos = j + 1;
        break;
      }
    }
    table[i].parent = newId;
    table[i - 1].parent = newId;
    uint16_t child0 = table[i].id;
    uint16_t child1 = table[i - 1].id;
    // Before merge number m the leaves and m internal nodes fill slots
    // 0..SymbolCount-1+m, and m <= SymbolCount - 2, so the record pushed out
    // of the last slot is always an empty slot (NodeSlots > MaxNodeCount).
    memmove(&table[pos + 1], &table[pos], sizeof(NodeRecord) * static_cast<size_t>(NodeSlots - 1 - pos));
    NodeRecord& node = table[pos];
    node = NodeRecord{};
    node.weight = weight;
    node.child0 = child0;
    node.child1 = child1;
    node.parent = NoParent;
    node.isLeaf = 0;
    node.id = newId;
  }
}

}  // namespace bryllo::detail
