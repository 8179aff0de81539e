// The coder's stages on the worked inputs: statistics and leaf order, the
// tree's slot arrangement, the indexes and codes, the packed words and the
// container bytes, and the fast packer against the bit-by-bit one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "library/bitbuffer.h"
#include "library/encode/coder.h"
#include "library/encode/packing.h"
#include "library/format/container.h"
#include "library/sink.h"
#include "cli_support.h"
#include "gathering_sink.h"
#include "memory_codec.h"

using testing_support::Bytes;
using testing_support::CompressInMemory;
using testing_support::CodedInput;
using testing_support::DeepTreeInput;
using testing_support::PackInChunks;
using testing_support::PackInMemory;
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

Bytes AllValuesOnce() {
  Bytes bytes;
  for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

uint32_t Word(const Bytes& words, size_t index) {
  uint32_t word;
  memcpy(&word, words.data() + 4 * index, 4);
  return word;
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

// ---- Packing ----------------------------------------------------------------

TEST(Packing, WordsTable) {
  Bytes alternating;
  for (int i = 0; i < 32; ++i) alternating.push_back(i % 2 ? 'b' : 'a');
  Bytes alternatingPlusA = alternating;
  alternatingPlusA.push_back('a');
  struct Case {
    const char* name;
    Bytes input;
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one value", Bytes(1000, 'a'), {}},
      {"ab", ToBytes("ab"), {0x00000001}},
      {"32 alternating fill one word", alternating, {0x55555555}},
      {"33 bits spill into a second word", alternatingPlusA, {0x55555555, 0x00000001}},
      {"abracadabra", ToBytes("abracadabra"), {0x001F153E}},
  };
  for (const Case& c : cases) {
    for (bool bitByBit : {false, true}) {
      Bytes words = PackInMemory(c.input, bitByBit);
      ASSERT_EQ(words.size(), 4 * c.words.size()) << c.name << (bitByBit ? " (bit by bit)" : "");
      for (size_t w = 0; w < c.words.size(); ++w) EXPECT_EQ(Word(words, w), c.words[w]) << c.name << " word " << w;
    }
  }
}

TEST(Packing, FastPathMatchesBitByBit) {
  std::mt19937 random(12345);
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (double skew : {0.0, 0.5, 0.9, 0.99}) {
    // Geometric skews: from uniform bytes (short and long codes alike) to one
    // dominant value (1-bit codes beside long ones).
    Bytes bytes(100003);
    std::geometric_distribution<int> geometric(1.0 - skew + 1e-3);
    std::uniform_int_distribution<int> uniform(0, 255);
    for (auto& b : bytes) b = static_cast<uint8_t>(skew == 0.0 ? uniform(random) : geometric(random) % 256);
    inputs.push_back({"skew " + std::to_string(skew), bytes});
  }
  inputs.push_back({"all values once", AllValuesOnce()});
  inputs.push_back({"depth 31", DeepTreeInput(32)});
  inputs.push_back({"depth 32", DeepTreeInput(33)});
  const Bytes abracadabra = ToBytes("abracadabra");
  for (size_t n = 0; n < 9; ++n) inputs.push_back({"short " + std::to_string(n), Bytes(abracadabra.begin(), abracadabra.begin() + n)});
  for (auto& [name, input] : inputs) EXPECT_EQ(PackInMemory(input), PackInMemory(input, true)) << name;
}

// Inputs of a megabyte and more are packed two bytes per lookup, with one,
// two or three pairs per flush as the longest code allows (longer codes go
// without pairs: the depth-32 input above); each width, on one lane pair and
// on several threads, gives the bit-by-bit packer's words: with the bytes
// drawn by weight, and sorted by code length, longest first, so that whole
// flushes take the longest codes and a pair too many for a width passes bit
// 63. Longest codes of 9 bits are the last that take three pairs and 10 the
// first that take two.
TEST(Packing, LargeInputsMatchBitByBitAtEveryPairWidth) {
  // Half one value, a quarter another, the rest spread over the other 254.
  std::vector<double> halfQuarterRest = {0.5, 0.25};
  halfQuarterRest.resize(256, 0.25 / 254);
  struct Case {
    const char* name;
    std::vector<double> weights;  // of the values 0, 1, 2, ...
    uint32_t longestAtMost;       // the longest code the case must stay within
    uint32_t longestAbove;
  };
  using testing_support::FibonacciWeights;
  const Case cases[] = {
      {"three pairs per flush, Fibonacci over 9 values", FibonacciWeights(9), 9, 0},
      {"two pairs per flush, half, quarter and 254 values", halfQuarterRest, 10, 9},
      {"two pairs per flush, Fibonacci over 15 values", FibonacciWeights(15), 14, 10},
      {"one pair per flush, Fibonacci over 26 values", FibonacciWeights(26), 28, 14},
  };
  for (const Case& c : cases) {
    const int values = static_cast<int>(c.weights.size());
    // Each value at least once in order, then drawn by weight: 1.5 MB.
    Bytes input;
    for (int v = 0; v < values; ++v) input.push_back(static_cast<uint8_t>(v));
    std::mt19937 random(values);
    std::discrete_distribution<int> value(c.weights.begin(), c.weights.end());
    while (input.size() < 1500000) input.push_back(static_cast<uint8_t>(value(random)));
    CodedInput coded;
    PrepareCodes(input, coded);
    const auto length = [&](uint8_t v) { return coded.nodes[coded.symbolIndex[v]].codeLength; };
    uint32_t longest = 0;
    for (int v = 0; v < values; ++v) longest = std::max<uint32_t>(longest, length(static_cast<uint8_t>(v)));
    ASSERT_LE(longest, c.longestAtMost) << c.name;
    ASSERT_GT(longest, c.longestAbove) << c.name;
    Bytes sorted = input;
    std::stable_sort(sorted.begin(), sorted.end(), [&](uint8_t a, uint8_t b) { return length(a) > length(b); });
    for (const Bytes* bytes : {&input, &sorted}) {
      const std::string name = std::string(c.name) + (bytes == &sorted ? ", longest codes first" : "");
      const Bytes reference = PackInMemory(*bytes, true);
      EXPECT_EQ(PackInMemory(*bytes), reference) << name;
      for (int threads : {1, 3}) EXPECT_EQ(PackInChunks(*bytes, threads), reference) << name << ", " << threads << " threads";
    }
  }
}

// Longest codes of 29 bits, the first width past the pair table's limit,
// over more than a megabyte: the packer must go without pairs, as two joined
// codes no longer fit one flush. Their 58 bits overflow only behind 7 pending
// bits, so the two 29-bit values (siblings, one ending in a 1 bit) stand side
// by side, in either order, after codes of 15 bits: eight 1-bit codes
// complete the first byte (a lane's own start), then a 2-bit code and five
// 1-bit codes, 14 codes in all, so the pair starts on an even byte of the
// lane as a two-byte lookup would take it.
TEST(Packing, FirstWidthPastThePairLimitMatchesBitByBit) {
  const Bytes deep = DeepTreeInput(30);
  ASSERT_GE(deep.size(), size_t{1} << 20);
  CodedInput coded;
  PrepareCodes(deep, coded);
  auto length = [&](int v) { return coded.nodes[coded.symbolIndex[v]].codeLength; };
  uint32_t longest = 0;
  for (int v = 0; v < 30; ++v) longest = std::max<uint32_t>(longest, length(v));
  ASSERT_EQ(longest, 29u);
  // The rarest values come first in DeepTreeInput: 1 and 2 are the deepest,
  // 28 and 29 the most common.
  ASSERT_EQ(length(1), 29u);
  ASSERT_EQ(length(2), 29u);
  ASSERT_EQ(length(28), 2u);
  ASSERT_EQ(length(29), 1u);
  // Every value as often as in DeepTreeInput, so the codes stay the same.
  auto arranged = [&](uint8_t first, uint8_t second) {
    Bytes head(8, 29);
    head.push_back(28);
    head.insert(head.end(), 5, 29);
    head.push_back(first);
    head.push_back(second);
    Bytes rest = deep;
    for (uint8_t b : head) rest.erase(std::find(rest.begin(), rest.end(), b));
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  const std::pair<const char*, Bytes> inputs[] = {
      {"as counted", deep}, {"1 then 2 after 15 bits", arranged(1, 2)}, {"2 then 1 after 15 bits", arranged(2, 1)}};
  for (const auto& [name, input] : inputs) {
    const Bytes reference = PackInMemory(input, true);
    EXPECT_EQ(PackInMemory(input), reference) << name;
    for (int threads : {1, 2, 7}) EXPECT_EQ(PackInChunks(input, threads), reference) << name << ", " << threads << " threads";
  }
}

// Every flush that a pair table's packing takes, the unchecked ones where
// the longest code allows them and the checked ones, on both copies of the
// loop (the one for BMI2 where the processor has it): two lanes packed side
// by side each give the bit-by-bit packer's bytes for their part of the
// input.
// Short codes let every width go unchecked; rare long codes, drawn by weight
// and then a stretch of them sorted longest first, make checked groups pass
// the flush's room now and then and many times in a row.
TEST(Packing, EveryPairFlushOnBothLoopsMatchesBitByBit) {
  struct Case {
    const char* name;
    std::vector<double> weights;  // of the values 0, 1, 2, ...
  };
  const Case cases[] = {
      {"64 values alike", std::vector<double>(64, 1.0)},
      {"Fibonacci over 20 values", testing_support::FibonacciWeights(20)},
  };
  for (const Case& c : cases) {
    std::mt19937 random(2024);
    std::discrete_distribution<int> value(c.weights.begin(), c.weights.end());
    Bytes input;
    for (size_t v = 0; v < c.weights.size(); ++v) input.push_back(static_cast<uint8_t>(v));
    while (input.size() < 200000) input.push_back(static_cast<uint8_t>(value(random)));
    CodedInput coded;
    PrepareCodes(input, coded);
    const auto length = [&](uint8_t v) { return coded.nodes[coded.symbolIndex[v]].codeLength; };
    std::stable_sort(input.end() - 30000, input.end(), [&](uint8_t a, uint8_t b) { return length(a) > length(b); });
    // The lanes' parts: the first third, and the rest with the sorted stretch.
    const size_t split = input.size() / 3 + 1;
    const std::pair<size_t, size_t> parts[] = {{0, split}, {split, input.size()}};
    std::vector<Bytes> reference;
    for (auto [begin, end] : parts) {
      Bytes words(WordBufferSize(end - begin), 0);
      const uint64_t count = PackCodesBitByBit(coded.nodes, input.data() + begin, end - begin, coded.symbolIndex, words.data());
      words.resize(CodeWordBytes * count);
      reference.push_back(words);
    }
    CodeTable table = LoadCodes(coded.nodes, coded.symbolIndex);
    const bool bmi2 = table.bmi2;
    PairTable pairs;
    pairs.Attach(&table, input.data(), input.size(), 0);
    ASSERT_NE(table.pairs, nullptr) << c.name;
    std::vector<std::pair<int, bool>> flushes;  // codes, checked
    [&]<int... Codes>(std::integer_sequence<int, Codes...>) { (flushes.push_back({Codes, false}), ...); }(UncheckedPairFlushes{});
    [&]<int... Codes>(std::integer_sequence<int, Codes...>) { (flushes.push_back({Codes, true}), ...); }(CheckedPairFlushes{});
    const std::pair<int, bool> chosen{table.pairCodes, table.pairsChecked};
    EXPECT_NE(std::find(flushes.begin(), flushes.end(), chosen), flushes.end()) << c.name << ": a flush the loops have";
    for (auto [codes, checked] : flushes) {
      if (!checked && static_cast<uint32_t>(codes) * table.longest > ConsumableBits) continue;
      for (bool withBmi2 : {false, true}) {
        if (withBmi2 && !bmi2) continue;
        table.pairCodes = static_cast<uint8_t>(codes);
        table.pairsChecked = checked;
        table.bmi2 = withBmi2;
        Bytes out[2];
        Lane lanes[2];
        for (int j = 0; j < 2; ++j) {
          out[j].assign(WordBufferSize(parts[j].second - parts[j].first), 0);
          lanes[j] = {input.data() + parts[j].first, input.data() + parts[j].second, out[j].data(), 0, 0};
        }
        PackAllTwo(table, lanes[0], lanes[1]);
        for (int j = 0; j < 2; ++j) {
          // The pending bits and the zeros above them complete the last word.
          memcpy(lanes[j].out, &lanes[j].accumulator, sizeof lanes[j].accumulator);
          out[j].resize(reference[j].size());
          EXPECT_EQ(out[j], reference[j]) << c.name << ", " << codes << " codes" << (checked ? " checked" : "")
                                          << (withBmi2 ? ", BMI2" : "") << ", lane " << j;
        }
      }
    }
  }
}

// Two values of one bit each in a few hundred bytes: lanes just above and
// below the size where a lane is packed on its own, with their shared bytes
// and tails.
TEST(Packing, SmallTwoValueInputsOnOneAndTwoThreads) {
  for (size_t length = 100; length <= 300; ++length) {
    Bytes input(length, 'a');
    for (size_t i = 0; i < length; i += 3) input[i] = 'b';
    const Bytes reference = PackInMemory(input, true);
    for (int threads : {1, 2}) EXPECT_EQ(PackInChunks(input, threads), reference) << length << " bytes, " << threads << " threads";
  }
}

TEST(Packing, ChunksGiveTheSameWordsForEveryThreadCount) {
  std::mt19937 random(777);
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (size_t size : {size_t{1000}, size_t{20011}, size_t{300007}}) {
    Bytes uniform(size), skewed(size);
    for (auto& b : uniform) b = static_cast<uint8_t>(random());
    std::geometric_distribution<int> geometric(0.3);
    for (auto& b : skewed) b = static_cast<uint8_t>(geometric(random) % 256);
    inputs.push_back({"uniform " + std::to_string(size), uniform});
    inputs.push_back({"skewed " + std::to_string(size), skewed});
  }
  // All codes 8 bits long: every chunk boundary falls on a byte boundary.
  Bytes allValues;
  for (int r = 0; r < 300; ++r)
    for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(v));
  inputs.push_back({"all values, byte-aligned chunks", allValues});
  inputs.push_back({"depth 32", DeepTreeInput(33)});
  inputs.push_back({"one value", Bytes(50000, 'q')});
  inputs.push_back({"two values", Bytes(40000, 'a')});
  inputs.back().second[123] = 'b';
  for (auto& [name, input] : inputs) {
    const Bytes reference = PackInMemory(input, true);
    for (int threads : {1, 2, 3, 8, 16}) EXPECT_EQ(PackInChunks(input, threads), reference) << name << ", " << threads << " threads";
  }
}

// With a sink the words go over as each lane's pieces and its end, the byte
// where two lanes meet within the end of the first, and every byte once:
// never a piece per joined byte. On one thread a refused piece is the last
// one handed over.
TEST(Packing, SinkTakesFewPiecesAndNoneAfterARefusal) {
  std::mt19937 random(4242);
  std::geometric_distribution<int> geometric(0.2);
  Bytes input(3 * SinkPieceBytes + 12345);
  for (auto& b : input) b = static_cast<uint8_t>(geometric(random) % 256);
  const Bytes reference = PackInMemory(input, true);
  for (int chunks : {1, 2, 4}) {
    auto owned = std::make_unique<ChunkCounts>();
    const ChunkCounts& counts = *owned;
    CodedInput coded;
    testing_support::PrepareCodesInChunks(input, chunks, owned.get(), coded);
    uint64_t mostPieces = 0;
    for (int j = 0; j < LanesPerChunk * chunks; ++j)
      mostPieces += (counts.begin[j + 1] - counts.begin[j] + SinkPieceBytes - 1) / SinkPieceBytes + 1;

    testing_support::GatheringSink gathered(reference.size());
    const bryllo::Sink sink = gathered.Sink();
    Destination pieces{.sink = &sink};
    uint64_t count = 0;
    EXPECT_EQ(PackCodesInChunks(coded.nodes, input.data(), counts, coded.symbolIndex, pieces, &count), Status::Ok)
        << chunks << " chunks";
    EXPECT_EQ(count, reference.size() / 4) << chunks << " chunks";
    EXPECT_TRUE(gathered.EveryByteOnce()) << chunks << " chunks";
    EXPECT_TRUE(gathered.bytes == reference) << chunks << " chunks";
    EXPECT_LE(gathered.writes, mostPieces) << chunks << " chunks";
    if (chunks != 1) continue;
    for (uint64_t refused = 0; refused < gathered.writes; ++refused) {
      testing_support::GatheringSink refusing(reference.size());
      refusing.refuseWrite = refused;
      const bryllo::Sink refusingSink = refusing.Sink();
      Destination refusingPieces{.sink = &refusingSink};
      EXPECT_EQ(PackCodesInChunks(coded.nodes, input.data(), counts, coded.symbolIndex, refusingPieces),
                Status::WriteFailed)
          << "refusing write " << refused;
      EXPECT_EQ(refusing.writes, refused + 1) << "refusing write " << refused;
    }
  }
}

// In order, the words follow the head as pieces that each begin where the
// one before ended, from one thread at a time, each but the last at least
// the shape's piece; the same words as the bit-by-bit packer for every
// shape and thread count, blocks that meet inside a byte, inside a step and
// at a byte boundary included. A refused piece is the last one handed over.
TEST(Packing, InOrderGivesTheWordsAfterTheHeadInOrder) {
  struct Recorder {
    std::mutex lock;
    Bytes bytes;
    std::vector<uint64_t> lengths;
    bool outOfOrder = false;
    bool overlapping = false;  // two calls at once
    std::atomic<int> inside{0};
    uint64_t refuse = ~uint64_t{0};
    bryllo::Sink Sink() {
      return {[](void* context, uint64_t offset, const uint8_t* data, size_t length) {
                auto& self = *static_cast<Recorder*>(context);
                if (self.inside.fetch_add(1) != 0) self.overlapping = true;
                std::lock_guard<std::mutex> guard(self.lock);
                if (offset != self.bytes.size()) self.outOfOrder = true;
                const bool refused = self.lengths.size() == self.refuse;
                self.lengths.push_back(length);
                if (!refused) self.bytes.insert(self.bytes.end(), data, data + length);
                self.inside.fetch_sub(1);
                return !refused;
              },
              this};
    }
  };
  std::mt19937 random(2323);
  std::geometric_distribution<int> geometric(0.3);
  Bytes skewed(20011);
  for (auto& b : skewed) b = static_cast<uint8_t>(geometric(random) % 256);
  Bytes allValues;
  for (int r = 0; r < 20; ++r)
    for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(v));
  Bytes twoValues(10001, 'a');
  twoValues[17] = 'b';
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"skewed", skewed},
      {"all values, 8-bit codes", allValues},
      {"two values, 1-bit codes", twoValues},
      {"depth 32", DeepTreeInput(33)},
      {"one value", Bytes(5000, 'q')},
      {"empty", Bytes{}},
  };
  struct Shape {
    uint64_t stepBytes, pieceBytes;
  };
  const Shape shapes[] = {{1, 1}, {3, 5}, {7, 64}, {1000, 100}, {1 << 16, 5 << 18}};
  const Bytes head = ToBytes("a head of 19 bytes!");
  for (const auto& [name, input] : inputs) {
    CodedInput coded;
    const Bytes words = PackInMemory(input, true, coded);
    Bytes expected = head;
    expected.insert(expected.end(), words.begin(), words.end());
    for (const Shape& shape : shapes)
      for (int threads : {1, 2, 5}) {
        // A block per byte of the deep tree's millions is no case of its own.
        if (input.size() > 100000 && shape.stepBytes < 1000) continue;
        const std::string label = name + ", step " + std::to_string(shape.stepBytes) + ", piece " +
                                  std::to_string(shape.pieceBytes) + ", " + std::to_string(threads) + " threads";
        Recorder recorder;
        const bryllo::Sink sink = recorder.Sink();
        Destination container{.sink = &sink};
        uint64_t count = 0;
        EXPECT_EQ(PackCodesInOrder(coded.nodes, input.data(), input.size(), coded.symbolIndex, head.data(),
                                   head.size(), threads, container, &count, {shape.stepBytes, shape.pieceBytes}, 1),
                  Status::Ok)
            << label;
        EXPECT_EQ(count, words.size() / 4) << label;
        EXPECT_TRUE(recorder.bytes == expected) << label;
        EXPECT_FALSE(recorder.outOfOrder || recorder.overlapping) << label;
        for (size_t k = 0; k + 1 < recorder.lengths.size(); ++k)
          EXPECT_GE(recorder.lengths[k], shape.pieceBytes + (k == 0 ? head.size() : 0)) << label << ", piece " << k;
        if (threads != 2 || recorder.lengths.size() < 2) continue;
        for (uint64_t refused : {uint64_t{0}, uint64_t{recorder.lengths.size() / 2}}) {
          Recorder refusing;
          refusing.refuse = refused;
          const bryllo::Sink refusingSink = refusing.Sink();
          Destination refusingContainer{.sink = &refusingSink};
          EXPECT_EQ(PackCodesInOrder(coded.nodes, input.data(), input.size(), coded.symbolIndex, head.data(),
                                     head.size(), threads, refusingContainer, nullptr,
                                     {shape.stepBytes, shape.pieceBytes}),
                    Status::WriteFailed)
              << label << ", refusing piece " << refused;
          EXPECT_EQ(refusing.lengths.size(), refused + 1) << label << ", refusing piece " << refused;
        }
      }
  }
}

TEST(Packing, ThreadsForTable) {
  const uint64_t MiB = uint64_t{1} << 20;
  struct Case {
    uint64_t length;
    int cores, threads;
  };
  const Case cases[] = {{0, 8, 1},       {MiB - 1, 8, 1}, {2 * MiB, 8, 2}, {100 * MiB, 8, 8},
                        {100 * MiB, 1, 1}, {4000 * MiB, 200, MaxThreads}};
  for (const Case& c : cases) EXPECT_EQ(ThreadsFor(c.length, c.cores), c.threads) << c.length << " bytes, " << c.cores << " cores";
  // A chunk size of the caller's: one thread per 64 bytes.
  EXPECT_EQ(ThreadsFor(200, 8, 64), 3);
  EXPECT_EQ(ThreadsFor(63, 8, 64), 1);
  EXPECT_EQ(ThreadsFor(200, 0, 64), 1);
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
