// The script front end's compression: the whole input read, its code
// planned from its counts, and the container written either in order to
// standard output, a piece at a time as the threads code it, or to a named
// output made at the container's size and saved only once complete.
#include "runs/script_support.h"

#include "fileio/output.h"

using bryllo::Status;
using namespace script_runs;

Status CompressJob(const Job& job, JobOutcome* outcome) {
  *outcome = JobOutcome{};
  OsBlock input;
  if (ReadInput(job, &input, outcome) != Status::Ok) return outcome->status;
  const std::span<const uint8_t> bytes(input.data(), input.size());

  StageReport report{&job, input.size()};
  const bryllo::Options options = OptionsFor(job, &report);
  bryllo::CompressionPlan plan;
  Status status = bryllo::PlanCompression(bytes, plan, options);
  if (status != Status::Ok) return Fail(outcome, status);
  outcome->outputBytes = plan.containerSize;

  Tell(job, 0, plan.containerSize, "coding");
  if (job.output == nullptr) {
    // Standard output takes the container in order, a piece at a time as
    // the threads code them, so only the input is held whole.
    InOrderOutput output;
    if (OpenInOrder(job, &output, outcome) != Status::Ok) return outcome->status;
    const bryllo::Sink ordered{WriteInOrder, &output};
    CountingSink counting{&ordered, &job, plan.containerSize, "coding"};
    status = bryllo::CompressInOrder(plan, bytes, {CountPiece, &counting}, options);
    if (status != Status::Ok)
      return Fail(outcome, status, status == Status::WriteFailed, output.reason);
    return CommitInOrder(&output, outcome);
  }

  Output output;
  status = PrepareOutput(job.output, job.input, plan.containerSize, CompressPiecesThreads, &output);
  if (status != Status::Ok) return Fail(outcome, status);
  CountingSink counting{&output.sink, &job, plan.containerSize, "coding"};
  const bryllo::Sink counted{CountPiece, &counting};
  bryllo::Options packing = options;
  if (packing.threads == 0) packing.threads = output.threads;
  status = OutputMade(output.memory != nullptr
                          ? bryllo::CompressInto(plan, bytes, {output.memory, plan.containerSize}, packing)
                          : bryllo::CompressToSink(plan, bytes, counted, packing),
                      &output);
  if (status != Status::Ok) return Fail(outcome, status);
  Tell(job, plan.containerSize, plan.containerSize, "saving");
  status = SaveOutput(&output);
  if (status != Status::Ok) return Fail(outcome, status, true);
  return Status::Ok;
}
