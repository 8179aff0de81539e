// The restore run: one straight sequence of stages, each announced on the
// console, from reading the container to "Done.\n". The container's block
// and the output, in whichever of its three ways it is made (its pages,
// pieces, a block), are owned by the run and released on every path; the
// output appears under its name only complete, so a failed run leaves a
// file of that name as it was.
//
// Where the error lines fall: a header or tree that is malformed is refused
// right after "Loading data...", before any memory is taken for the output;
// words that run out are refused after "Decompressing...", where decoding
// finds them missing (or the count of words alone shows they cannot suffice).
// The output block that cannot be had gives the plain allocation error, as in
// the compression run. Every error ends the run: no time line, no "Done.\n".
#include "console/console.h"
#include "fileio/output.h"
#include "fileio/wholefile.h"
#include "platform/platform.h"
#include "runs/runs.h"

using bryllo::Stage;
using bryllo::Status;

namespace {
void AnnounceStage(Stage stage, void*) {
  if (stage == Stage::CheckingStream) PrintTimedMessage("Decompressing...\n");
}
}  // namespace

Status RestoreFile(const char* inputName, const char* outputName) {
  ReportMappedFaults();
  // The time line includes the reading of the container.
  const uint32_t startTick = OsTickCount();
  OsBlock container;
  Status status = ReadWholeFile(inputName, &container);
  if (status != Status::Ok) return ReportFailure(status);
  const std::span<const uint8_t> bytes(container.data(), container.size());
  PrintTimedMessage("File opened. \n");

  // The header and the tree, then whether the words can hold the bytes.
  PrintTimedMessage("Loading data...\n");
  bryllo::Options options;
  options.stageBegins = AnnounceStage;
  bryllo::RestorePlan plan;
  status = bryllo::PlanRestore(bytes, plan, options);
  if (status != Status::Ok) return ReportFailure(status);

  // A sound container may ask for up to 4 GiB of output: a single byte value
  // repeated compresses to 20 bytes. The bytes are decoded where the
  // output's file system takes them best.
  Output output;
  status = PrepareOutput(outputName, inputName, plan.restoredSize, RestorePiecesThreads, &output);
  if (status != Status::Ok) {
    container.Release();
    return ReportFailure(status);
  }
  options.threads = output.threads;
  status = OutputMade(output.memory != nullptr
                          ? bryllo::RestoreInto(plan, bytes, {output.memory, plan.restoredSize}, options)
                          : bryllo::RestoreToSink(plan, bytes, output.sink, options),
                      &output);
  if (status != Status::Ok) return ReportFailure(status);
  // The words are spent; the container need not wait for the write.
  container.Release();

  PrintTimedMessage("Saving file...\n");
  status = SaveOutput(&output);
  if (status != Status::Ok) return ReportFailure(status);
  const uint32_t endTick = OsTickCount();
  // The unsigned difference stays right across a wrap of the tick counter.
  PrintTimedMessage("Time needed: %u seconds\n", (endTick - startTick) / 1000u);
  output.block.Release();
  PrintTimedMessage("%s\n", ConsoleText(Status::Ok));
  return Status::Ok;
}
