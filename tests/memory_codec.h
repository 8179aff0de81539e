// In-memory compression for tests: the coder's stages one by one, in the
// order a compression calls them, with the container assembled in a vector.
// The stages work on one node table and id index of the test's own, which
// the tests then inspect.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "library/coder/coder.h"
#include "library/container/container.h"

using namespace bryllo::detail;

namespace testing_support {

// The tables the helpers below fill.
inline NodeTable Nodes;
inline IdIndex Ids;

// Runs the tree and code stages over the counted NodeTable, as the
// compression run calls them; returns lastLeaf and fills `symbolIndex`.
inline int CodesFromCounts(uint32_t symbolIndex[256]) {
  SortLeaves(Nodes);
  int lastLeaf = FindLastLeaf(Nodes);
  BuildTree(Nodes, lastLeaf);
  FillIdIndex(Nodes, Ids);
  AssignCodes(Nodes, Ids, lastLeaf);
  BuildSymbolIndex(Nodes, symbolIndex);
  return lastLeaf;
}

// Runs the statistics, tree and code stages over `input`; returns lastLeaf and
// fills `symbolIndex`.
inline int PrepareCodes(const std::vector<uint8_t>& input, uint32_t symbolIndex[256]) {
  ResetNodeTable(Nodes);
  CountSymbols(Nodes, input.data(), input.size());
  return CodesFromCounts(symbolIndex);
}

// The packed words of `input` as bytes, by the fast packer or the bit-by-bit one.
inline std::vector<uint8_t> PackInMemory(const std::vector<uint8_t>& input, bool bitByBit = false) {
  uint32_t symbolIndex[256];
  PrepareCodes(input, symbolIndex);
  std::vector<uint8_t> words(WordBufferSize(input.size()), 0);
  uint64_t count = bitByBit ? PackCodesBitByBit(Nodes, input.data(), input.size(), symbolIndex, words.data())
                            : PackCodes(Nodes, input.data(), input.size(), symbolIndex, words.data());
  words.resize(4 * count);
  return words;
}

// The packed words of `input` split into `chunks` chunks, one thread each.
// The words go into a buffer of exactly their size with guard bytes around
// it, all 0xA5: the packer must write every word byte and nothing beyond.
inline std::vector<uint8_t> PackInChunks(const std::vector<uint8_t>& input, int chunks) {
  static ChunkCounts counts;
  uint32_t symbolIndex[256];
  ResetNodeTable(Nodes);
  CountSymbolsInChunks(Nodes, input.data(), input.size(), chunks, &counts);
  CodesFromCounts(symbolIndex);
  constexpr size_t Guard = 16;
  const uint64_t planned = PackedWordCount(Nodes, counts, symbolIndex);
  std::vector<uint8_t> buffer(Guard + 4 * planned + Guard, 0xA5);
  const uint64_t count = PackCodesInChunks(Nodes, input.data(), counts, symbolIndex, buffer.data() + Guard);
  if (count != planned) return {};
  for (size_t k = 0; k < Guard; ++k)
    if (buffer[k] != 0xA5 || buffer[buffer.size() - 1 - k] != 0xA5) return {0xBA, 0xD0};  // a store outside
  return std::vector<uint8_t>(buffer.begin() + Guard, buffer.end() - Guard);
}

// The whole container of `input`, exactly as the compression run writes it.
inline std::vector<uint8_t> CompressInMemory(const std::vector<uint8_t>& input, bool bitByBit = false) {
  std::vector<uint8_t> words = PackInMemory(input, bitByBit);
  NodeEntry entries[MaxNodeCount];
  uint32_t count = TreeEntries(Nodes, entries);
  std::vector<uint8_t> container(ContainerHeadBytes(count) + words.size());
  WriteContainerHead(static_cast<uint32_t>(input.size()), entries, count, container.data());
  if (!words.empty()) memcpy(container.data() + ContainerHeadBytes(count), words.data(), words.size());
  return container;
}

// Counts 1, 1, 1, 3, 4, 7, 11, ... (from the fifth on the sum of the two
// before) for `values` distinct byte values: the steepest skew, whose three
// rarest values sit deepest. 33 values give 7,881,195 bytes and leaves down
// to depth 32.
inline std::vector<uint8_t> DeepTreeInput(int values) {
  std::vector<uint32_t> counts = {1, 1, 1, 3};
  while (static_cast<int>(counts.size()) < values) counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
  std::vector<uint8_t> bytes;
  for (int v = 0; v < values; ++v) bytes.insert(bytes.end(), counts[v], static_cast<uint8_t>(v));
  return bytes;
}

// Weights 1, 1, 2, 3, 5, ... over `values` byte values, for drawing inputs
// whose tree is about as deep as they have values.
inline std::vector<double> FibonacciWeights(int values) {
  std::vector<double> weights = {1, 1};
  while (static_cast<int>(weights.size()) < values) weights.push_back(weights.end()[-1] + weights.end()[-2]);
  return weights;
}

}  // namespace testing_support
