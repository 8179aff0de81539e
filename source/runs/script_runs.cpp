// The script front end's runs, in the same order of stages as the console
// runs and with the same output files. The whole-file way is taken for a
// regular input written to a named output, so a file restores as fast as
// with `bryllo`; everything else (a pipe in, a pipe out, a test) is made
// from what can be read and written in order.
#include "runs/script_runs.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "fileio/output.h"
#include "fileio/wholefile.h"
#include "platform/platform.h"

using bryllo::Stage;
using bryllo::Status;

namespace {

void Tell(const Job& job, uint64_t done, uint64_t total, const char* stage) {
  if (job.progress.update != nullptr) job.progress.update(job.progress.context, done, total, stage);
}

// `reason`: the system's reason, when another thread met the failure; by
// default this thread's last one.
Status Fail(JobOutcome* outcome, Status status, bool atOutput = false, const char* reason = nullptr) {
  outcome->status = status;
  outcome->atOutput = atOutput;
  if (status == Status::OpenFailed || status == Status::ReadFailed || status == Status::CreateFailed ||
      status == Status::WriteFailed) {
    if (reason == nullptr || reason[0] == '\0') reason = OsFailureReason();
    strncpy(outcome->reason, reason, sizeof outcome->reason - 1);
    outcome->reason[sizeof outcome->reason - 1] = '\0';
  }
  return status;
}

struct StageReport {
  const Job* job;
  uint64_t total;
};

void AnnounceStage(Stage stage, void* context) {
  const auto* report = static_cast<const StageReport*>(context);
  const char* name = "checking";
  switch (stage) {
    case Stage::Counting: name = "counting"; break;
    case Stage::Sorting: name = "sorting"; break;
    case Stage::BuildingTree: name = "building the tree"; break;
    case Stage::AssigningCodes: name = "assigning codes"; break;
    case Stage::CheckingStream: name = "checking"; break;
  }
  Tell(*report->job, 0, report->total, name);
}

// The job's thread count, and its stages announced to its progress.
bryllo::Options OptionsFor(const Job& job, StageReport* report) {
  bryllo::Options options;
  options.threads = job.threads;
  options.stageBegins = AnnounceStage;
  options.stageContext = report;
  return options;
}

Status ReadInput(const Job& job, OsBlock* input, JobOutcome* outcome) {
  Tell(job, 0, 0, "reading");
  Status status = Status::Ok;
  if (job.input != nullptr) {
    status = ReadWholeFile(job.input, input);
  } else {
    switch (OsReadWholeStandardInput(bryllo::MaxInputSize, input)) {
      case OsReadResult::Ok: break;
      case OsReadResult::OpenFailed: status = Status::OpenFailed; break;
      case OsReadResult::ReadFailed: status = Status::ReadFailed; break;
      case OsReadResult::TooLarge: status = Status::InputTooLarge; break;
      case OsReadResult::NoMemory: status = Status::NoMemory; break;
    }
  }
  if (status != Status::Ok) return Fail(outcome, status);
  outcome->inputBytes = input->size();
  return Status::Ok;
}

// A sink that hands the pieces on and counts them for the progress line.
struct CountingSink {
  const bryllo::Sink* next;  // null: the pieces are only counted
  const Job* job;
  uint64_t total;
  const char* stage;
  std::atomic<uint64_t> done{0};
};

bool CountPiece(void* context, uint64_t offset, const uint8_t* bytes, size_t length) {
  auto* counting = static_cast<CountingSink*>(context);
  if (counting->next != nullptr && !counting->next->write(counting->next->context, offset, bytes, length))
    return false;
  const uint64_t done = counting->done.fetch_add(length) + length;
  Tell(*counting->job, done, counting->total, counting->stage);
  return true;
}

// An output written in order: standard output, or a file made through a
// temporary file; nothing at all for a test. The pieces may come from any
// of the library's threads, one at a time, so a refused one keeps the
// system's reason, which lives on the thread that met it.
struct InOrderOutput {
  OsOutputFile file;
  bool writes;
  char reason[128] = "";
};

bool WriteInOrder(void* context, uint64_t, const uint8_t* bytes, size_t length) {
  auto* output = static_cast<InOrderOutput*>(context);
  if (!output->writes || output->file.Write(bytes, length)) return true;
  strncpy(output->reason, OsFailureReason(), sizeof output->reason - 1);
  return false;
}

Status OpenInOrder(const Job& job, InOrderOutput* output, JobOutcome* outcome) {
  output->writes = job.writes;
  if (!job.writes) return Status::Ok;
  const bool created = job.output == nullptr ? output->file.CreateStandardOutput()
                                             : output->file.Create(job.output, job.input);
  return created ? Status::Ok : Fail(outcome, Status::CreateFailed, true);
}

Status CommitInOrder(InOrderOutput* output, JobOutcome* outcome) {
  if (output->writes && !output->file.Commit()) return Fail(outcome, Status::WriteFailed, true);
  return Status::Ok;
}

}  // namespace

void CompressJob(const Job& job, JobOutcome* outcome) {
  *outcome = JobOutcome{};
  OsBlock input;
  if (ReadInput(job, &input, outcome) != Status::Ok) return;
  const std::span<const uint8_t> bytes(input.data(), input.size());

  StageReport report{&job, input.size()};
  const bryllo::Options options = OptionsFor(job, &report);
  bryllo::CompressionPlan plan;
  Status status = bryllo::PlanCompression(bytes, plan, options);
  if (status != Status::Ok) return static_cast<void>(Fail(outcome, status));
  outcome->outputBytes = plan.containerSize;

  Tell(job, 0, plan.containerSize, "coding");
  if (job.output == nullptr) {
    // Standard output takes the container in order, a piece at a time as
    // the threads code them, so only the input is held whole.
    InOrderOutput output;
    if (OpenInOrder(job, &output, outcome) != Status::Ok) return;
    const bryllo::Sink ordered{WriteInOrder, &output};
    CountingSink counting{&ordered, &job, plan.containerSize, "coding"};
    status = bryllo::CompressInOrder(plan, bytes, {CountPiece, &counting}, options);
    if (status != Status::Ok)
      return static_cast<void>(Fail(outcome, status, status == Status::WriteFailed, output.reason));
    CommitInOrder(&output, outcome);
    return;
  }

  Output output;
  status = PrepareOutput(job.output, job.input, plan.containerSize, &output);
  if (status != Status::Ok) return static_cast<void>(Fail(outcome, status));
  CountingSink counting{&output.sink, &job, plan.containerSize, "coding"};
  const bryllo::Sink counted{CountPiece, &counting};
  status = OutputMade(output.memory != nullptr ? bryllo::CompressInto(plan, bytes, {output.memory, plan.containerSize})
                                               : bryllo::CompressToSink(plan, bytes, counted),
                      &output);
  if (status != Status::Ok) return static_cast<void>(Fail(outcome, status));
  Tell(job, plan.containerSize, plan.containerSize, "saving");
  status = SaveOutput(&output);
  if (status != Status::Ok) Fail(outcome, status, true);
}

namespace {

// A container from anything that is not a regular file, or a result that
// must go out in order: read in pieces and restored as they arrive.
constexpr uint64_t StreamPieceBytes = uint64_t{1} << 20;

// An input opened for reading in pieces, closed on every path.
struct StreamInput {
  OsHandle handle = OsNoHandle;
  bool owned = false;
  ~StreamInput() {
    if (owned) OsCloseInput(handle);
  }
};

void RestoreStreamed(const Job& job, JobOutcome* outcome) {
  StreamInput input;
  OsBlock whole;  // a regular file, read whole (mapped when large)
  if (job.input == nullptr) {
    input.handle = OsStandardInput();
    if (input.handle == OsNoHandle) return static_cast<void>(Fail(outcome, Status::OpenFailed));
  } else if (OsKindOf(job.input) == OsNameKind::Regular) {
    if (ReadInput(job, &whole, outcome) != Status::Ok) return;
  } else {
    input.handle = OsOpenInput(job.input);
    if (input.handle == OsNoHandle) return static_cast<void>(Fail(outcome, Status::OpenFailed));
    input.owned = true;
  }

  InOrderOutput output;
  if (OpenInOrder(job, &output, outcome) != Status::Ok) return;
  bryllo::RestoreStream stream;
  const bryllo::Sink sink{WriteInOrder, &output};
  bryllo::Options options;
  options.threads = job.threads;
  Status status = bryllo::BeginRestoreStream(stream, sink, options);
  if (status != Status::Ok) return static_cast<void>(Fail(outcome, status));
  Tell(job, 0, 0, "restoring");
  if (input.handle == OsNoHandle) {
    // Pieces of the block, so the progress line moves as they are restored.
    for (uint64_t at = 0; at < whole.size() && status == Status::Ok; at += StreamPieceBytes) {
      status = bryllo::ContinueRestoreStream(
          stream, {whole.data() + at, static_cast<size_t>(std::min(StreamPieceBytes, whole.size() - at))});
      Tell(job, stream.restored, stream.restoredSize, "restoring");
    }
  } else {
    OsBlock piece = OsAllocateBlock(StreamPieceBytes);
    if (!piece) return static_cast<void>(Fail(outcome, Status::NoMemory));
    while (status == Status::Ok) {
      const int64_t got = OsReadSome(input.handle, piece.data(), StreamPieceBytes);
      if (got < 0) return static_cast<void>(Fail(outcome, Status::ReadFailed));
      if (got == 0) break;
      outcome->inputBytes += static_cast<uint64_t>(got);
      status = bryllo::ContinueRestoreStream(stream, {piece.data(), static_cast<size_t>(got)});
      Tell(job, stream.restored, stream.restoredSize, "restoring");
    }
  }
  if (status == Status::Ok) status = bryllo::EndRestoreStream(stream);
  if (status != Status::Ok)
    return static_cast<void>(Fail(outcome, status, status == Status::WriteFailed, output.reason));
  outcome->outputBytes = stream.restored;
  CommitInOrder(&output, outcome);
}

bool DiscardPiece(void*, uint64_t, const uint8_t*, size_t) { return true; }

}  // namespace

void RestoreJob(const Job& job, JobOutcome* outcome) {
  *outcome = JobOutcome{};
  const bool regularInput = job.input != nullptr && OsKindOf(job.input) == OsNameKind::Regular;
  if (!regularInput || (job.writes && job.output == nullptr)) return RestoreStreamed(job, outcome);

  OsBlock container;
  if (ReadInput(job, &container, outcome) != Status::Ok) return;
  const std::span<const uint8_t> bytes(container.data(), container.size());
  StageReport report{&job, 0};
  const bryllo::Options options = OptionsFor(job, &report);
  bryllo::RestorePlan plan;
  Status status = bryllo::PlanRestore(bytes, plan, options);
  if (status != Status::Ok) return static_cast<void>(Fail(outcome, status));
  outcome->outputBytes = plan.restoredSize;

  if (!job.writes) {
    const bryllo::Sink discard{DiscardPiece, nullptr};
    CountingSink counting{&discard, &job, plan.restoredSize, "testing"};
    status = bryllo::RestoreToSink(plan, bytes, {CountPiece, &counting}, options);
    if (status != Status::Ok) Fail(outcome, status);
    return;
  }

  Output output;
  status = PrepareOutput(job.output, job.input, plan.restoredSize, &output);
  if (status != Status::Ok) return static_cast<void>(Fail(outcome, status));
  Tell(job, 0, plan.restoredSize, "restoring");
  CountingSink counting{&output.sink, &job, plan.restoredSize, "restoring"};
  status = OutputMade(output.memory != nullptr
                          ? bryllo::RestoreInto(plan, bytes, {output.memory, plan.restoredSize}, options)
                          : bryllo::RestoreToSink(plan, bytes, {CountPiece, &counting}, options),
                      &output);
  if (status != Status::Ok) return static_cast<void>(Fail(outcome, status));
  container.Release();
  Tell(job, plan.restoredSize, plan.restoredSize, "saving");
  status = SaveOutput(&output);
  if (status != Status::Ok) Fail(outcome, status, true);
}

void InspectJob(const Job& job, JobOutcome* outcome) {
  *outcome = JobOutcome{};
  OsBlock container;
  if (ReadInput(job, &container, outcome) != Status::Ok) return;
  bryllo::RestorePlan plan;
  const Status status = bryllo::PlanRestore({container.data(), container.size()}, plan);
  if (status != Status::Ok) return static_cast<void>(Fail(outcome, status));
  outcome->outputBytes = plan.restoredSize;
}
