// Code assignment, the lookup indexes and the tree as container entries. An
// IdIndex turns a node id into the slot that holds it; every leaf of the
// tree receives the branches of its path from the root, the root's branch in
// bit 0 of code.
#include <cassert>

#include "library/encode/coder.h"

namespace bryllo::detail {

void FillIdIndex(const NodeTable& table, IdIndex& index) {
  for (int p = 0; p < NodeSlots; ++p) index[table[p].id] = static_cast<uint16_t>(p);
}

void AssignCodes(NodeTable& table, const IdIndex& index, int lastLeaf) {
  // Slots 1..2*lastLeaf are exactly the tree's nodes other than the root.
  for (int p = 2 * lastLeaf; p >= 1; --p) {
    NodeRecord& leaf = table[p];
    if (leaf.isLeaf == 0) continue;
    // The walk records the branch into the leaf first and shifts it up, so
    // after the final shift the root's branch is bit 0. A leaf is at most
    // MaxCodeLength deep, and the walk builds MaxCodeLength + 1 bits at most,
    // which the 64-bit code holds without loss.
    uint64_t code = 0;
    uint16_t length = 0;
    const NodeRecord* child = &leaf;
    uint16_t parentId = leaf.parent;
    while (parentId != NoParent) {
      const NodeRecord& parent = table[index[parentId]];
      if (parent.child0 == child->id) {
        code <<= 1;
      } else {
        // BuildTree names both children of every node it makes, so a child
        // that is not child0 is child1.
        assert(parent.child1 == child->id);
        code = (code | 1) << 1;
      }
      ++length;
      child = &parent;
      parentId = parent.parent;
    }
    leaf.code = code >> 1;
    leaf.codeLength = length;
  }
}

void BuildSymbolIndex(const NodeTable& table, uint32_t symbolIndex[SymbolCount]) {
  // Every leaf stands in front of every empty slot, so the first leaf record
  // with symbol s is the leaf of s, also for s = 0. One pass in slot order
  // keeps the first it meets for each value.
  bool found[SymbolCount] = {};
  for (int p = 0; p < NodeSlots; ++p) {
    const NodeRecord& node = table[p];
    if (node.isLeaf == 0 || found[node.symbol]) continue;
    found[node.symbol] = true;
    symbolIndex[node.symbol] = static_cast<uint32_t>(p);
  }
}

uint32_t CountTreeNodes(const NodeTable& table) {
  // Every tree node weighs at least 1, the tree fills the leading slots, and
  // a tree has at most MaxNodeCount nodes, so the slot behind them at the
  // latest has weight 0.
  for (uint32_t p = 0; p < NodeSlots; ++p)
    if (table[static_cast<int>(p)].weight == 0) return p;
  return NodeSlots;
}

uint32_t TreeEntries(const NodeTable& table, NodeEntry entries[MaxNodeCount]) {
  const uint32_t count = CountTreeNodes(table);
  for (uint32_t p = 0; p < count; ++p) {
    const NodeRecord& node = table[static_cast<int>(p)];
    entries[p].id = node.id;
    entries[p].child0 = node.child0;
    entries[p].child1 = node.child1;
    // An internal node's symbol has no meaning; 0 keeps the file deterministic.
    entries[p].symbol = node.isLeaf ? node.symbol : 0;
    entries[p].isLeaf = node.isLeaf;
  }
  return count;
}

}  // namespace bryllo::detail
