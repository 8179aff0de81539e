// Code assignment and the lookup indexes. IdIndex turns a node id into the
// slot that holds it; every leaf of the tree receives the branches of its
// path from the root, the root's branch in bit 0 of code.
#include "coder/coder.h"

uint16_t IdIndex[NodeSlots];

void FillIdIndex() {
  for (int p = 0; p < NodeSlots; ++p) IdIndex[NodeTable[p].id] = static_cast<uint16_t>(p);
}

void AssignCodes(int lastLeaf) {
  // Slots 1..2*lastLeaf are exactly the tree's nodes other than the root.
  for (int p = 2 * lastLeaf; p >= 1; --p) {
    NodeRecord& leaf = NodeTable[p];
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
      const NodeRecord& parent = NodeTable[IdIndex[parentId]];
      if (parent.child0 == child->id) {
        code <<= 1;
      } else if (parent.child1 == child->id) {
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

void BuildSymbolIndex(uint32_t symbolIndex[256]) {
  // Every leaf stands in front of every empty slot, so the first leaf record
  // with symbol s is the leaf of s, also for s = 0.
  for (int s = 0; s < 256; ++s) {
    for (int p = 0; p < NodeSlots; ++p) {
      if (NodeTable[p].symbol == s && NodeTable[p].isLeaf != 0) {
        symbolIndex[s] = static_cast<uint32_t>(p);
        break;
      }
    }
  }
}
