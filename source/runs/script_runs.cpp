// The script front end's runs, in the same order of stages as the console
// runs and with the same output files. The whole-file way is taken for a
// regular input written to a named output, so a file restores as fast as
// with `bryllo`; everything else (a pipe in, a pipe out, a test) is made
// from what can be read and written in order.
//
// This file holds what the jobs share (script_support.h); the compression
// is in script_compress.cpp, the restore and the inspection in
// script_restore.cpp.
#include "runs/script_support.h"

#include <cstring>

#include "fileio/wholefile.h"
#include "platform/platform.h"

using bryllo::Stage;
using bryllo::Status;

namespace script_runs {

namespace {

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

}  // namespace

void Tell(const Job& job, uint64_t done, uint64_t total, const char* stage) {
  if (job.progress.update != nullptr) job.progress.update(job.progress.context, done, total, stage);
}

// `reason`: the system's reason, when another thread met the failure; by
// default this thread's last one.
Status Fail(JobOutcome* outcome, Status status, bool atOutput, const char* reason) {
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

// The job's thread count, and its stages announced to its progress.
bryllo::Options OptionsFor(const Job& job, StageReport* report) {
  bryllo::Options options;
  options.threads = job.threads;
  options.check = job.check;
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
    status = StatusOfRead(OsReadWholeStandardInput(bryllo::MaxInputSize, input));
  }
  if (status != Status::Ok) return Fail(outcome, status);
  outcome->inputBytes = input->size();
  return Status::Ok;
}

Status OpenStreamInput(const Job& job, StreamInput* input, JobOutcome* outcome) {
  if (job.input == nullptr) {
    input->handle = OsStandardInput();
  } else {
    input->handle = OsOpenInput(job.input);
    input->owned = input->handle != OsNoHandle;
  }
  return input->handle == OsNoHandle ? Fail(outcome, Status::OpenFailed) : Status::Ok;
}

bool CountPiece(void* context, uint64_t offset, const uint8_t* bytes, size_t length) {
  auto* counting = static_cast<CountingSink*>(context);
  if (counting->next != nullptr && !counting->next->write(counting->next->context, offset, bytes, length))
    return false;
  const uint64_t done = counting->done.fetch_add(length) + length;
  Tell(*counting->job, done, counting->total, counting->stage);
  return true;
}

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

}  // namespace script_runs
