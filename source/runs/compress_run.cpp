// The compression run: one straight sequence of stages, each announced on the
// console, from reading the input to the statistics. The input's block and
// the output, in whichever of its three ways it is made (its pages, pieces,
// a block), are owned by the run and released on every path; the output
// file appears only complete.
#include <cinttypes>

#include "console/console.h"
#include "fileio/output.h"
#include "fileio/wholefile.h"
#include "platform/platform.h"
#include "runs/runs.h"

using bryllo::Stage;
using bryllo::Status;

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

// The library's stages, announced with the run's own lines.
void AnnounceStage(Stage stage, void*) {
  switch (stage) {
    case Stage::Counting: PrintTimedMessage("Initialization...\n"); return;
    case Stage::Sorting: PrintTimedMessage("Sorting...\n"); return;
    case Stage::BuildingTree: PrintTimedMessage("Building tree...\n"); return;
    case Stage::AssigningCodes: PrintTimedMessage("Preprocessing...\n"); return;
    case Stage::CheckingStream: return;
  }
}
}  // namespace

Status CompressFile(const char* inputName, const char* outputName) {
  ReportMappedFaults();
  OsBlock input;
  Status status = ReadWholeFile(inputName, &input);
  if (status != Status::Ok) return ReportFailure(status);
  const std::span<const uint8_t> bytes(input.data(), input.size());
  PrintTimedMessage("File opened. \n");
  const uint32_t startTick = OsTickCount();

  // Counting, sorting, the tree and the codes: the container's exact size.
  bryllo::Options options;
  options.stageBegins = AnnounceStage;
  bryllo::CompressionPlan plan;
  status = bryllo::PlanCompression(bytes, plan, options);
  if (status != Status::Ok) return ReportFailure(status);

  // The container is made where the output's file system takes it best.
  PrintTimedMessage("Compressing...\n");
  Output output;
  status = PrepareOutput(outputName, inputName, plan.containerSize, CompressPiecesThreads, &output);
  if (status != Status::Ok) return ReportFailure(status);
  options.threads = output.threads;
  status = OutputMade(output.memory != nullptr
                          ? bryllo::CompressInto(plan, bytes, {output.memory, plan.containerSize}, options)
                          : bryllo::CompressToSink(plan, bytes, output.sink, options),
                      &output);
  if (status != Status::Ok) return ReportFailure(status);
  // The container is made: the input is spent before the saving stage,
  // which may replace it (`bryllo name name`), and a file that is still
  // mapped cannot be replaced on Windows.
  const uint64_t inputSize = input.size();
  input.Release();

  PrintTimedMessage("Saving to file...\n");
  status = SaveOutput(&output);
  if (status != Status::Ok) return ReportFailure(status);
  const uint32_t endTick = OsTickCount();
  PrintTimedMessage("%s\n", ConsoleText(Status::Ok));

  // Sizes are printed unsigned and computed in 64 bits: an input near 4 GiB
  // has a container larger than 2^32 bytes.
  PrintTimedMessage("Time needed: %u seconds\n", (endTick - startTick) / 1000u);
  PrintTimedMessage("Original file size :   %" PRIu64 " bytes\n", inputSize);
  PrintTimedMessage("Compressed file size (without overhead): %" PRIu64 " bytes\n", plan.packedSize);
  PrintTimedMessage("Compressed file size : %" PRIu64 " bytes\n", plan.containerSize);
  PrintTimedMessage("Compression Ratio: %u %%\n", CompressionRatio(plan.containerSize, inputSize));
  return Status::Ok;
}
