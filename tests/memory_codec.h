// In-memory compression for tests: the coder's stages one by one, in the
// order a compression calls them, with the container assembled in a vector.
// The stages work on tables that the caller holds (or that the helper holds
// for the one call), so no test sees another's tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "library/encode/coder.h"
#include "library/format/container.h"
#include "library/sink.h"

using namespace bryllo::detail;

namespace testing_support {

// The coder's tables for one input, as its stages leave them: about 17 KiB.
struct CodedInput {
  NodeTable nodes;
  IdIndex ids;
  uint32_t symbolIndex[256];
  int lastLeaf = 0;
};

// Runs the tree and code stages over the counted `coded.nodes`, as the
// compression run calls them.
inline void CodesFromCounts(CodedInput& coded) {
  SortLeaves(coded.nodes);
  coded.lastLeaf = FindLastLeaf(coded.nodes);
  BuildTree(coded.nodes, coded.lastLeaf);
  FillIdIndex(coded.nodes, coded.ids);
  AssignCodes(coded.nodes, coded.ids, coded.lastLeaf);
  BuildSymbolIndex(coded.nodes, coded.symbolIndex);
}

// Runs the statistics, tree and code stages over `input`.
inline void PrepareCodes(const std::vector<uint8_t>& input, CodedInput& coded) {
  ResetNodeTable(coded.nodes);
  CountSymbols(coded.nodes, input.data(), input.size());
  CodesFromCounts(coded);
}

// The packed words of `input` as bytes, by the fast packer or the bit-by-bit
// one, with `coded` left as the stages made it.
inline std::vector<uint8_t> PackInMemory(const std::vector<uint8_t>& input, bool bitByBit, CodedInput& coded) {
  PrepareCodes(input, coded);
  std::vector<uint8_t> words(WordBufferSize(input.size()), 0);
  uint64_t count = bitByBit ? PackCodesBitByBit(coded.nodes, input.data(), input.size(), coded.symbolIndex, words.data())
                            : PackCodes(coded.nodes, input.data(), input.size(), coded.symbolIndex, words.data());
  words.resize(CodeWordBytes * count);
  return words;
}

inline std::vector<uint8_t> PackInMemory(const std::vector<uint8_t>& input, bool bitByBit = false) {
  CodedInput coded;
  return PackInMemory(input, bitByBit, coded);
}

// The counts of `input` split into `chunks` chunks, one thread each, and the
// codes made from them.
inline void PrepareCodesInChunks(const std::vector<uint8_t>& input, int chunks, ChunkCounts* counts,
                                 CodedInput& coded) {
  ResetNodeTable(coded.nodes);
  CountSymbolsInChunks(coded.nodes, input.data(), input.size(), chunks, counts);
  CodesFromCounts(coded);
}

// The packed words of `input` split into `chunks` chunks, one thread each.
// The words go into a buffer of exactly their size with guard bytes around
// it, all 0xA5: the packer must write every word byte and nothing beyond.
inline std::vector<uint8_t> PackInChunks(const std::vector<uint8_t>& input, int chunks) {
  auto counts = std::make_unique<ChunkCounts>();
  CodedInput coded;
  PrepareCodesInChunks(input, chunks, counts.get(), coded);
  constexpr size_t Guard = 16;
  const uint64_t planned = PackedWordCount(coded.nodes, *counts, coded.symbolIndex);
  std::vector<uint8_t> buffer(Guard + CodeWordBytes * planned + Guard, 0xA5);
  Destination words{.memory = buffer.data() + Guard};
  uint64_t count = 0;
  if (PackCodesInChunks(coded.nodes, input.data(), *counts, coded.symbolIndex, words, &count) != Status::Ok ||
      count != planned)
    return {};
  for (size_t k = 0; k < Guard; ++k)
    if (buffer[k] != 0xA5 || buffer[buffer.size() - 1 - k] != 0xA5) return {0xBA, 0xD0};  // a store outside
  return std::vector<uint8_t>(buffer.begin() + Guard, buffer.end() - Guard);
}

// The whole container of `input`, exactly as the compression run writes it.
inline std::vector<uint8_t> CompressInMemory(const std::vector<uint8_t>& input, bool bitByBit = false) {
  CodedInput coded;
  std::vector<uint8_t> words = PackInMemory(input, bitByBit, coded);
  NodeEntry entries[MaxNodeCount];
  uint32_t count = TreeEntries(coded.nodes, entries);
  std::vector<uint8_t> container(ContainerHeadBytes(count) + words.size());
  WriteContainerHead(static_cast<uint32_t>(input.size()), entries, count, false, container.data());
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
// Every byte value once, in ascending order: 256 leaves of equal weight.
inline std::vector<uint8_t> AllValuesOnce() {
  std::vector<uint8_t> bytes;
  for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

inline std::vector<double> FibonacciWeights(int values) {
  std::vector<double> weights = {1, 1};
  while (static_cast<int>(weights.size()) < values) weights.push_back(weights.end()[-1] + weights.end()[-2]);
  return weights;
}

}  // namespace testing_support
