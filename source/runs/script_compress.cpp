// The script front end's compression. A regular file below 4 GiB (named, or
// as standard input), with no block size asked for, is one member: the whole input read, its code
// planned from its counts, and the member written either in order to
// standard output, a piece at a time as the threads code it, or to a named
// output made at its size and saved only once complete. Any other input (a
// pipe, a FIFO, a device, a larger file, or a block size asked for) is read
// in pieces and written in order as members of one block each, so the
// memory it takes is bounded by the block whatever the input's length; an
// input shorter than one block is one member, the same bytes either way.
#include "runs/script_support.h"

#include "fileio/output.h"

using bryllo::Status;
using namespace script_runs;

namespace {

Status CompressInPieces(const Job& job, JobOutcome* outcome) {
  StreamInput input;
  if (OpenStreamInput(job, &input, outcome) != Status::Ok) return outcome->status;
  OsBlock piece = OsAllocateBlock(StreamPieceBytes);
  if (!piece) return Fail(outcome, Status::NoMemory);
  InOrderOutput output;
  if (OpenInOrder(job, &output, outcome) != Status::Ok) return outcome->status;
  const bryllo::Sink ordered{WriteInOrder, &output};
  CountingSink counting{&ordered, &job, 0, "coding"};

  StageReport report{&job, 0};
  const bryllo::Options stages = OptionsFor(job, &report);
  bryllo::FileOptions options;
  options.threads = stages.threads;
  options.stageBegins = stages.stageBegins;
  options.stageContext = stages.stageContext;
  options.check = job.check;
  options.blockSize = job.blockSize;
  bryllo::FileCompressStream stream;
  Status status = bryllo::BeginFileCompress(stream, {CountPiece, &counting}, options);
  while (status == Status::Ok) {
    Tell(job, stream.result.restoredBytes, 0, "reading");
    const int64_t got = OsReadSome(input.handle, piece.data(), piece.size());
    if (got < 0) return Fail(outcome, Status::ReadFailed);
    if (got == 0) break;
    outcome->inputBytes += static_cast<uint64_t>(got);
    status = bryllo::ContinueFileCompress(stream, {piece.data(), static_cast<size_t>(got)});
  }
  if (status == Status::Ok) status = bryllo::EndFileCompress(stream);
  outcome->outputBytes = stream.result.fileBytes;
  if (status != Status::Ok) return Fail(outcome, status, status == Status::WriteFailed, output.reason);
  return CommitInOrder(&output, outcome);
}

}  // namespace

Status CompressJob(const Job& job, JobOutcome* outcome) {
  *outcome = JobOutcome{};
  const OsNameKind kind = job.input != nullptr ? OsKindOf(job.input) : OsKindOfStandardInput();
  const bool whole = job.blockSize == 0 && kind == OsNameKind::Regular;
  OsBlock input;
  if (!whole) return CompressInPieces(job, outcome);
  if (ReadInput(job, &input, outcome) != Status::Ok) {
    if (outcome->status != Status::InputTooLarge) return outcome->status;
    *outcome = JobOutcome{};
    return CompressInPieces(job, outcome);
  }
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
