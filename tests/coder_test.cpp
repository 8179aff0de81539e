// The coder's stages on the worked inputs: statistics and leaf order, the
// tree's slot arrangement, the indexes and codes, and the container bytes.
// The packer's tests are packer_test.cpp's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "library/encode/coder.h"
#include "library/format/container.h"
#include "cli_support.h"
#include "memory_codec.h"

using testing_support::AllValuesOnce;
using testing_support::Bytes;
using testing_support::CompressInMemory;
using testing_support::CodedInput;
using testing_support::DeepTreeInput;
using testing_support::PrepareCodes;
using testing_support::ToBytes;

namespace {

int SortAndFind(const Bytes& input, NodeTable& nodes) {
  ResetNodeTable(nodes);
  CountSymbols(nodes, input.data(), input.size());
  SortLeaves(nodes);
  return FindLastLeaf(nodes);
}

Bytes Repeat(std::initializer_list<std::pair<uint8_t, uint32_t>> counts) {
  Bytes bytes;
  for (auto [value, count] : counts) bytes.insert(bytes.end(), count, value);
  return bytes;
}

}  // namespace

// ---- Statistics -------------------------------------------------------------

TEST(Statistics, AbracadabraLeafOrder) {
  NodeTable nodes;
  EXPECT_EQ(SortAndFind(ToBytes("abracadabra"), nodes), 4);
  const std::pair<uint8_t, uint32_t> expected[] = {{97, 5}, {98, 2}, {114, 2}, {99, 1}, {100, 1}};
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(nodes[p].symbol, expected[p].first) << "slot " << p;
    EXPECT_EQ(nodes[p].id, expected[p].first) << "slot " << p;
    EXPECT_EQ(nodes[p].weight, expected[p].second) << "slot " << p;
  }
  // The values that do not occur follow in ascending order.
  std::vector<int> rest;
  for (int p = 5; p < 256; ++p) rest.push_back(nodes[p].symbol);
  std::vector<int> expectedRest;
  for (int v = 0; v < 256; ++v)
    if (v != 97 && v != 98 && v != 114 && v != 99 && v != 100) expectedRest.push_back(v);
  EXPECT_EQ(rest, expectedRest);
  EXPECT_EQ(nodes[256].weight, 0u);
  EXPECT_EQ(nodes[256].isLeaf, 1);
}

TEST(Statistics, LastLeafAndFirstSlotTable) {
  NodeTable nodes;
  struct Case {
    const char* name;
    Bytes input;
    int lastLeaf;
    uint8_t firstSymbol;
    uint32_t firstWeight;
  };
  const Case cases[] = {
      {"empty", {}, 0, 0, 0},
      {"one value", Bytes(9, 'x'), 0, 'x', 9},
      {"zero bytes only", Bytes(5, 0), 0, 0, 5},
      {"ab", ToBytes("ab"), 1, 'a', 1},
      {"all values once", AllValuesOnce(), 255, 0, 1},
      {"equal counts keep ascending value", Repeat({{200, 7}, {3, 7}}), 1, 3, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SortAndFind(c.input, nodes), c.lastLeaf) << c.name;
    EXPECT_EQ(nodes[0].symbol, c.firstSymbol) << c.name;
    EXPECT_EQ(nodes[0].weight, c.firstWeight) << c.name;
  }
  // With one value, the others follow in ascending order behind it.
  SortAndFind(Bytes(3, 'x'), nodes);
  EXPECT_EQ(nodes[1].symbol, 0);
  EXPECT_EQ(nodes['x'].symbol, 'x' - 1);
  EXPECT_EQ(nodes['x' + 1].symbol, 'x' + 1);
}

namespace {

// The straightforward forms of two stages, kept as oracles: an exchange sort
// of the leaves that never swaps equal weights, and a search over the slots
// for each byte value's first leaf.
void SortLeavesByExchange(NodeTable& table) {
  for (int k = SymbolCount; k >= 1; --k)
    for (int j = 1; j <= k; ++j)
      if (table[j - 1].weight < table[j].weight) std::swap(table[j - 1], table[j]);
}

void SymbolIndexBySearch(const NodeTable& table, uint32_t symbolIndex[SymbolCount]) {
  for (int s = 0; s < SymbolCount; ++s) {
    for (int p = 0; p < NodeSlots; ++p) {
      if (table[p].symbol == s && table[p].isLeaf != 0) {
        symbolIndex[s] = static_cast<uint32_t>(p);
        break;
      }
    }
  }
}

// The table as CountSymbols leaves it for these counts of the byte values.
void CountedTable(const std::vector<uint32_t>& counts, NodeTable& table) {
  ResetNodeTable(table);
  for (int p = 0; p < SymbolCount; ++p) {
    table[p].weight = counts[p];
    table[p].symbol = static_cast<uint8_t>(p);
    table[p].id = static_cast<uint16_t>(p);
  }
}

// Counts of the byte values with every shape of ties; each case's counts sum
// to less than 2^32, as a real input's do.
std::vector<std::pair<const char*, std::vector<uint32_t>>> CountShapes() {
  std::vector<std::pair<const char*, std::vector<uint32_t>>> shapes;
  auto add = [&shapes](const char* name, auto countOf) {
    std::vector<uint32_t> counts(SymbolCount);
    for (int p = 0; p < SymbolCount; ++p) counts[p] = countOf(p);
    shapes.emplace_back(name, counts);
  };
  std::mt19937 random(26);
  add("no bytes", [](int) { return 0u; });
  add("every value once", [](int) { return 1u; });
  add("ascending counts", [](int p) { return static_cast<uint32_t>(p); });
  add("descending counts", [](int p) { return static_cast<uint32_t>(SymbolCount - p); });
  add("odd values only", [](int p) { return p % 2 != 0 ? 5u : 0u; });
  add("four counts at random", [&random](int) { return static_cast<uint32_t>(random() % 4); });
  add("wide counts at random", [&random](int) { return static_cast<uint32_t>(random() % (1u << 24)); });
  add("one count near the limit", [](int p) { return p == 200 ? 0xFFFF0000u : p == 3 || p == 9 ? 1000u : 0u; });
  return shapes;
}

}  // namespace

TEST(Statistics, SortMatchesTheExchangeSortForEveryShapeOfTies) {
  for (const auto& [name, counts] : CountShapes()) {
    NodeTable sorted;
    NodeTable expected;
    CountedTable(counts, sorted);
    CountedTable(counts, expected);
    SortLeaves(sorted);
    SortLeavesByExchange(expected);
    for (int p = 0; p < NodeSlots; ++p) {
      ASSERT_EQ(sorted[p].weight, expected[p].weight) << name << ", slot " << p;
      ASSERT_EQ(sorted[p].symbol, expected[p].symbol) << name << ", slot " << p;
      ASSERT_EQ(sorted[p].id, expected[p].id) << name << ", slot " << p;
      ASSERT_EQ(sorted[p].isLeaf, expected[p].isLeaf) << name << ", slot " << p;
    }
  }
}

// ---- Tree -------------------------------------------------------------------

TEST(Tree, AbracadabraSlotTable) {
  CodedInput coded;
  PrepareCodes(ToBytes("abracadabra"), coded);
  struct Slot {
    uint8_t isLeaf;
    uint16_t id;
    uint32_t weight;
    uint16_t child0, child1, parent;
  };
  const Slot expected[] = {
      {0, 260, 11, 97, 259, NoParent}, {0, 259, 6, 257, 258, 260}, {1, 97, 5, 0, 0, 260},
      {0, 258, 4, 114, 98, 259},       {0, 257, 2, 100, 99, 259},  {1, 98, 2, 0, 0, 258},
      {1, 114, 2, 0, 0, 258},          {1, 99, 1, 0, 0, 257},      {1, 100, 1, 0, 0, 257},
  };
  for (int p = 0; p < 9; ++p) {
    const NodeRecord& r = coded.nodes[p];
    EXPECT_EQ(r.isLeaf, expected[p].isLeaf) << "slot " << p;
    EXPECT_EQ(r.id, expected[p].id) << "slot " << p;
    EXPECT_EQ(r.weight, expected[p].weight) << "slot " << p;
    EXPECT_EQ(r.child0, expected[p].child0) << "slot " << p;
    EXPECT_EQ(r.child1, expected[p].child1) << "slot " << p;
    EXPECT_EQ(r.parent, expected[p].parent) << "slot " << p;
  }
  EXPECT_EQ(coded.nodes[9].id, 0);  // the leaves of weight 0 follow, ascending
  EXPECT_EQ(coded.nodes[9].weight, 0u);
  EXPECT_EQ(coded.nodes[259].id, 255);
  EXPECT_EQ(coded.nodes[260].isLeaf, 1);  // then the empty slots
  EXPECT_EQ(coded.nodes[260].id, 0);
  EXPECT_EQ(coded.nodes[260].parent, 0);
}

TEST(Tree, SmallShapesTable) {
  struct Case {
    const char* name;
    Bytes input;
    uint16_t rootId, rootChild0, rootChild1;
  };
  const Case cases[] = {
      {"ab", ToBytes("ab"), 257, 98, 97},
      // Counts 2, 1, 1: the new node of weight 2 goes in front of the leaf of 10.
      {"ties put the new node first", Repeat({{10, 2}, {20, 1}, {30, 1}}), 258, 10, 257},
      {"all values once", AllValuesOnce(), 511, 509, 510},
  };
  CodedInput coded;
  for (const Case& c : cases) {
    PrepareCodes(c.input, coded);
    EXPECT_EQ(coded.nodes[0].id, c.rootId) << c.name;
    EXPECT_EQ(coded.nodes[0].child0, c.rootChild0) << c.name;
    EXPECT_EQ(coded.nodes[0].child1, c.rootChild1) << c.name;
    EXPECT_EQ(coded.nodes[0].parent, NoParent) << c.name;
    EXPECT_EQ(coded.nodes[0].weight, c.input.size()) << c.name;
  }
  // The last case, all values once: slot 511 is the only empty slot.
  EXPECT_EQ(coded.nodes[511].isLeaf, 1);
  EXPECT_EQ(coded.nodes[511].weight, 0u);
  EXPECT_NE(coded.nodes[510].weight, 0u);
}

TEST(Tree, SingleValueIsItsOwnRootWithoutParent) {
  CodedInput coded;
  PrepareCodes(Bytes(4, 'a'), coded);
  EXPECT_EQ(coded.nodes[0].isLeaf, 1);
  EXPECT_EQ(coded.nodes[0].symbol, 'a');
  EXPECT_EQ(coded.nodes[0].parent, 0);
  EXPECT_EQ(coded.nodes[0].codeLength, 0);
  EXPECT_EQ(CountTreeNodes(coded.nodes), 1u);
}

// ---- Codes and indexes ------------------------------------------------------

TEST(Codes, AbracadabraIndexesAndCodes) {
  CodedInput coded;
  PrepareCodes(ToBytes("abracadabra"), coded);
  EXPECT_EQ(coded.ids[260], 0);
  EXPECT_EQ(coded.ids[259], 1);
  EXPECT_EQ(coded.ids[258], 3);
  EXPECT_EQ(coded.ids[257], 4);
  EXPECT_EQ(coded.ids[0], 511);
  struct Code {
    uint8_t value;
    uint32_t slot;
    uint64_t code;
    uint16_t length;
  };
  const Code expected[] = {{97, 2, 0, 1}, {98, 5, 7, 3}, {114, 6, 3, 3}, {99, 7, 5, 3}, {100, 8, 1, 3}};
  for (const Code& e : expected) {
    EXPECT_EQ(coded.symbolIndex[e.value], e.slot) << int(e.value);
    EXPECT_EQ(coded.nodes[e.slot].code, e.code) << int(e.value);
    EXPECT_EQ(coded.nodes[e.slot].codeLength, e.length) << int(e.value);
  }
}

TEST(Codes, SymbolIndexMatchesTheSearchForEveryShapeOfTies) {
  for (const auto& [name, counts] : CountShapes()) {
    CodedInput coded;
    CountedTable(counts, coded.nodes);
    CodesFromCounts(coded);
    uint32_t expected[SymbolCount];
    SymbolIndexBySearch(coded.nodes, expected);
    for (int s = 0; s < SymbolCount; ++s) ASSERT_EQ(coded.symbolIndex[s], expected[s]) << name << ", value " << s;
  }
}

TEST(Codes, AllValuesOnceHaveEightBitCodesInReverseOrder) {
  CodedInput coded;
  PrepareCodes(AllValuesOnce(), coded);
  for (int b = 0; b < 256; ++b) {
    const NodeRecord& leaf = coded.nodes[coded.symbolIndex[b]];
    ASSERT_EQ(leaf.codeLength, 8) << b;
    // Read with the root's branch as the most significant bit, the path is 255 - b.
    uint32_t path = 0;
    for (int k = 0; k < 8; ++k) path = (path << 1) | ((leaf.code >> k) & 1);
    EXPECT_EQ(path, 255u - b) << b;
  }
  EXPECT_EQ(coded.nodes[coded.symbolIndex[0]].code, 255u);
  EXPECT_EQ(coded.nodes[coded.symbolIndex[1]].code, 127u);
  EXPECT_EQ(coded.nodes[coded.symbolIndex[2]].code, 191u);
  EXPECT_EQ(coded.nodes[coded.symbolIndex[254]].code, 128u);
  EXPECT_EQ(coded.nodes[coded.symbolIndex[255]].code, 0u);
}

// The tree slot holding `id`. IdIndex cannot serve for id 0, which it maps
// to the last empty slot.
const NodeRecord* TreeNode(const NodeTable& nodes, uint16_t id) {
  for (uint32_t p = 0; p < CountTreeNodes(nodes); ++p)
    if (nodes[p].id == id) return &nodes[p];
  return nullptr;
}

// Follows a leaf's code down the tree from the root; true when it arrives.
bool CodeLeadsToLeaf(const NodeTable& nodes, uint32_t slot) {
  const NodeRecord& leaf = nodes[slot];
  const NodeRecord* node = &nodes[0];
  for (int k = 0; k < leaf.codeLength; ++k) {
    if (node == nullptr || node->isLeaf) return false;
    node = TreeNode(nodes, ((leaf.code >> k) & 1) ? node->child1 : node->child0);
  }
  return node == &leaf;
}

TEST(Codes, DeepTreesKeepExactPaths) {
  struct Case {
    int values;
    int deepest;
  };
  for (Case c : {Case{32, 31}, Case{33, 32}}) {
    CodedInput coded;
    Bytes input = DeepTreeInput(c.values);
    PrepareCodes(input, coded);
    int deepest = 0;
    for (int v = 0; v < c.values; ++v) {
      EXPECT_TRUE(CodeLeadsToLeaf(coded.nodes, coded.symbolIndex[v])) << c.values << " values, byte " << v;
      deepest = std::max<int>(deepest, coded.nodes[coded.symbolIndex[v]].codeLength);
    }
    EXPECT_EQ(deepest, c.deepest) << c.values << " values";
    // The two higher of the three values that occur once are the deepest.
    EXPECT_EQ(coded.nodes[coded.symbolIndex[1]].codeLength, c.deepest);
    EXPECT_EQ(coded.nodes[coded.symbolIndex[2]].codeLength, c.deepest);
  }
}

// ---- Container bytes --------------------------------------------------------

TEST(Container, AbracadabraBytes) {
  const Bytes expected = {
      0x4D, 0x6B, 0x56, 0x61, 0x0B, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,  // header
      0x04, 0x01, 0x61, 0x00, 0x03, 0x01, 0x00, 0x00,  // root 260: child0 97, child1 259
      0x03, 0x01, 0x01, 0x01, 0x02, 0x01, 0x00, 0x00,  // 259: child0 257, child1 258
      0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x01,  // leaf a
      0x02, 0x01, 0x72, 0x00, 0x62, 0x00, 0x00, 0x00,  // 258: child0 r, child1 b
      0x01, 0x01, 0x64, 0x00, 0x63, 0x00, 0x00, 0x00,  // 257: child0 d, child1 c
      0x62, 0x00, 0x00, 0x00, 0x00, 0x00, 0x62, 0x01,  // leaf b
      0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x72, 0x01,  // leaf r
      0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x63, 0x01,  // leaf c
      0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x01,  // leaf d
      0x3E, 0x15, 0x1F, 0x00,                          // the one word
  };
  EXPECT_EQ(CompressInMemory(ToBytes("abracadabra")), expected);
}

TEST(Container, SizesTable) {
  struct Case {
    const char* name;
    Bytes input;
    size_t size;
    uint16_t nodeCount;
  };
  const Case cases[] = {
      {"empty", {}, 12, 0},
      {"aaaa", Bytes(4, 'a'), 20, 1},
      {"ab", ToBytes("ab"), 40, 3},
      {"all values once", AllValuesOnce(), 4356, 511},
  };
  for (const Case& c : cases) {
    Bytes container = CompressInMemory(c.input);
    EXPECT_EQ(container.size(), c.size) << c.name;
    ContainerHeader header;
    memcpy(&header, container.data(), sizeof header);
    EXPECT_EQ(header.magic, ContainerMagic) << c.name;
    EXPECT_EQ(header.uncompressedSize, c.input.size()) << c.name;
    EXPECT_EQ(header.nodeCount, c.nodeCount) << c.name;
    EXPECT_EQ(header.reserved, 0) << c.name;
  }
  // The single leaf of aaaa is the root entry.
  Bytes aaaa = CompressInMemory(Bytes(4, 'a'));
  EXPECT_EQ(Bytes(aaaa.begin() + 12, aaaa.end()), (Bytes{0x61, 0, 0, 0, 0, 0, 0x61, 0x01}));
}
