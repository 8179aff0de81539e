// In-memory compression for tests: the coder's stages in the order the
// compression run calls them, with the container assembled in a vector.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "coder/coder.h"
#include "container/container.h"

namespace testing_support {

// Runs the statistics, tree and code stages over `input`; returns lastLeaf and
// fills `symbolIndex`.
inline int PrepareCodes(const std::vector<uint8_t>& input, uint32_t symbolIndex[256]) {
  ResetNodeTable();
  CountSymbols(input.data(), input.size());
  SortLeaves();
  int lastLeaf = FindLastLeaf();
  BuildTree(lastLeaf);
  FillIdIndex();
  AssignCodes(lastLeaf);
  BuildSymbolIndex(symbolIndex);
  return lastLeaf;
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
  SortLeaves();
  int lastLeaf = FindLastLeaf();
  BuildTree(lastLeaf);
  FillIdIndex();
  AssignCodes(lastLeaf);
  BuildSymbolIndex(symbolIndex);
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

}  // namespace testing_support
