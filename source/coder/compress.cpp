// The compression run: one straight sequence of stages, each announced on the
// console, from reading the input to the statistics. Both blocks are owned by
// the run and released on every path; the output file appears only complete.
#include <cinttypes>

#include "coder/coder.h"
#include "container/container.h"
#include "fileio/wholefile.h"
#include "frontend/console.h"
#include "platform/platform.h"

namespace {
// The container size as a percentage of the input size, truncated. Each step
// is one IEEE double operation, rounded to double: 116 / 400 * 100 gives
// 28.999999999999996 and so 28. An empty input has no ratio; it shows 0.
unsigned CompressionRatio(uint64_t containerSize, uint64_t uncompressedSize) {
  if (uncompressedSize == 0) return 0;
  volatile double quotient = static_cast<double>(containerSize) / static_cast<double>(uncompressedSize);
  volatile double percent = quotient * 100.0;
  return static_cast<unsigned>(percent);
}
}  // namespace

void CompressFile(const char* inputName, const char* outputName) {
  OsBlock input;
  if (!ReadWholeFile(inputName, &input)) return;
  const uint32_t uncompressedSize = static_cast<uint32_t>(input.size());
  PrintTimedMessage("File opened. \n");
  const uint32_t startTick = OsTickCount();

  PrintTimedMessage("Initialization...\n");
  // The run's chunks: one per thread, each counted and later packed by its
  // own thread. The container does not depend on their number.
  static ChunkCounts chunks;
  ResetNodeTable();
  CountSymbolsInChunks(input.data(), input.size(), ThreadsFor(input.size(), OsUsableCores()), &chunks);

  PrintTimedMessage("Sorting...\n");
  SortLeaves();

  PrintTimedMessage("Building tree...\n");
  const int lastLeaf = FindLastLeaf();
  BuildTree(lastLeaf);

  PrintTimedMessage("Preprocessing...\n");
  uint32_t symbolIndex[256];
  FillIdIndex();
  AssignCodes(lastLeaf);
  BuildSymbolIndex(symbolIndex);

  PrintTimedMessage("Compressing...\n");
  OsBlock words = OsAllocateBlock(WordBufferSize(input.size()));
  if (!words) {
    PrintMessage("%s", NoMemoryText);
    return;
  }
  const uint64_t wordCount = PackCodesInChunks(input.data(), chunks, symbolIndex, words.data());

  PrintTimedMessage("Saving to file...\n");
  uint32_t nodeCount = 0;
  switch (WriteContainer(outputName, words.data(), 4 * wordCount, uncompressedSize, &nodeCount)) {
    case WriteResult::Ok:
      break;
    case WriteResult::CreateFailed:
      PrintTimedMessage("%s", CreateFailedText);
      return;
    case WriteResult::WriteFailed:
      PrintTimedMessage("%s", WriteFailedText);
      return;
  }
  const uint32_t endTick = OsTickCount();
  PrintTimedMessage("Done.\n");

  // Sizes are printed unsigned and computed in 64 bits: an input near 4 GiB
  // has a container larger than 2^32 bytes.
  const uint64_t packedBytes = 4 * wordCount;
  const uint64_t containerSize = HeaderBytes + uint64_t{EntryBytes} * nodeCount + packedBytes;
  PrintTimedMessage("Time needed: %u seconds\n", (endTick - startTick) / 1000u);
  PrintTimedMessage("Original file size :   %" PRIu32 " bytes\n", uncompressedSize);
  PrintTimedMessage("Compressed file size (without overhead): %" PRIu64 " bytes\n", packedBytes);
  PrintTimedMessage("Compressed file size : %" PRIu64 " bytes\n", containerSize);
  PrintTimedMessage("Compression Ratio: %u %%\n", CompressionRatio(containerSize, uncompressedSize));
}
