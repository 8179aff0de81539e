// In-memory compression for tests: the coder's stages in the order the
// compression run calls them, with the container assembled in a vector.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "coder/coder.h"
#include "container/container.h"

namespace testing_support {

// Runs the tree and code stages over the counted NodeTable, as the
// compression run calls them; returns lastLeaf and fills `symbolIndex`.
inline int CodesFromCounts(uint32_t symbolIndex[256]) {
  SortLeaves();
  int lastLeaf = FindLastLeaf();
  BuildTree(lastLeaf);
  FillIdIndex();
  AssignCodes(lastLeaf);
  BuildSymbolIndex(symbolIndex);
  return lastLeaf;
}

// Runs the statistics, tree and code stages over `input`; returns lastLeaf and
// fills `symbolIndex`.
inline int PrepareCodes(const std::vector<uint8_t>& input, uint32_t symbolIndex[256]) {
  ResetNodeTable();
  CountSymbols(input.data(), input.size());
  return CodesFromCounts(symbolIndex);
}

// The packed words of `input` as bytes, by the fast packer or the bit-by-bit one.
inline std::vector<uint8_t> PackInMemory(const std::vector<uint8_t>& input, bool bitByBit = false) {
  uint32_t symbolIndex[256];
  PrepareCodes(input, symbolIndex);
  std::vector<uint8_t> words(WordBufferSize(input.size()), 0);
  uint64_t count = bitByBit ? PackCodesBitByBit(input.data(), input.size(), symbolIndex, words.data())
                            : PackCodes(input.data(), input.size(), symbolIndex, words.data());
  words.resize(4 * count);
  return words;
}

// The packed words of `input` split into `chunks` chunks, one thread each.
inline std::vector<uint8_t> PackInChunks(const std::vector<uint8_t>& input, int chunks) {
  static ChunkCounts counts;
  uint32_t symbolIndex[256];
  ResetNodeTable();
  CountSymbolsInChunks(input.data(), input.size(), chunks, &counts);
  CodesFromCounts(symbolIndex);
  std::vector<uint8_t> words(WordBufferSize(input.size()), 0);
  uint64_t count = PackCodesInChunks(input.data(), counts, symbolIndex, words.data());
  words.resize(4 * count);
  return words;
}

// The whole container of `input`, exactly as the compression run writes it.
inline std::vector<uint8_t> CompressInMemory(const std::vector<uint8_t>& input, bool bitByBit = false) {
  std::vector<uint8_t> words = PackInMemory(input, bitByBit);
  ContainerHeader header;
  NodeEntry entries[MaxNodeCount];
  uint32_t count = FillContainerHead(static_cast<uint32_t>(input.size()), &header, entries);
  std::vector<uint8_t> container(sizeof header + sizeof(NodeEntry) * count + words.size());
  memcpy(container.data(), &header, sizeof header);
  if (count != 0) memcpy(container.data() + sizeof header, entries, sizeof(NodeEntry) * count);
  if (!words.empty()) memcpy(container.data() + sizeof header + sizeof(NodeEntry) * count, words.data(), words.size());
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
