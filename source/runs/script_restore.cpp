// The script front end's restore and inspection. A file is members one
// after another; each member is restored in full before the next is looked
// for, and the result goes out in output order. A regular input written to
// a named output is mapped and restored into an output made at the
// result's size; everything else (a pipe in, a pipe out, a test) is read
// and written in order. Anything after the last member other than zero
// bytes is an error unless it is to be copied through.
#include <algorithm>
#include <cstring>

#include "fileio/output.h"
#include "platform/platform.h"
#include "runs/script_support.h"

using bryllo::Status;
using namespace script_runs;

namespace {

// ---- Members ------------------------------------------------------------------------
//
// A file is members one after another; the library's file calls read them,
// verify their records and look at what follows each. What remains here is
// where the bytes come from and go to.

// The library's options for a job's file: its threads and stages, -dcf's
// copying through, and the list of members for -l.
bryllo::FileOptions FileOptionsFor(const Job& job, StageReport* report, JobOutcome* outcome) {
  const bryllo::Options stages = OptionsFor(job, report);
  bryllo::FileOptions options;
  options.threads = stages.threads;
  options.stageBegins = stages.stageBegins;
  options.stageContext = stages.stageContext;
  options.passThrough = job.passThrough;
  if (outcome->listing) {
    options.memberRead = [](const bryllo::MemberInfo& member, void* context) {
      static_cast<JobOutcome*>(context)->listed.push_back({member.bytes, member.restoredSize, member.checked});
    };
    options.memberContext = outcome;
  }
  return options;
}

// What a read of the file found, into the job's outcome; its status kept.
Status Found(const bryllo::FileResult& found, Status status, JobOutcome* outcome) {
  outcome->members = found.members;
  outcome->uncheckedMembers = found.uncheckedMembers;
  outcome->outputBytes = found.restoredBytes;
  outcome->garbageAt = found.garbageAt;
  return status == Status::Ok ? Status::Ok : Fail(outcome, status, status == Status::WriteFailed);
}

// A sink for an output made at a size: a piece past it is refused, and
// said to be so, as the members then hold more than the size.
struct BoundedSink {
  const bryllo::Sink* next;
  uint64_t room;
  std::atomic<bool> passed{false};
  static bool Write(void* context, uint64_t offset, const uint8_t* bytes, size_t length) {
    auto* self = static_cast<BoundedSink*>(context);
    if (offset > self->room || length > self->room - offset) {
      self->passed.store(true, std::memory_order_relaxed);
      return false;
    }
    return self->next->write(self->next->context, offset, bytes, length);
  }
};

// Restores the members of a mapped input in order into `sink` (in output
// order: the check asks for it) or, when `memory` is not null, into memory.
// With `room`, the result has room for exactly *room bytes: Ok with *fits
// false when the members hold another number (the caller then takes the
// in-order way), and no byte written past the room.
Status RestoreMapped(const Job& job, std::span<const uint8_t> bytes, uint8_t* memory, const bryllo::Sink* sink,
                     JobOutcome* outcome, const uint64_t* room = nullptr, bool* fits = nullptr) {
  StageReport report{&job, 0};
  const bryllo::FileOptions options = FileOptionsFor(job, &report, outcome);
  bryllo::FileResult found;
  Status status;
  if (memory != nullptr) {
    status = bryllo::RestoreFileInto(bytes, {memory, static_cast<size_t>(*room)}, &found, options);
    if (status == Status::OutputTooSmall) return *fits = false, Status::Ok;
  } else if (room != nullptr) {
    BoundedSink bounded{sink, *room};
    status = bryllo::RestoreFileToSink(bytes, {BoundedSink::Write, &bounded}, &found, options);
    if (status == Status::WriteFailed && bounded.passed.load()) return *fits = false, Status::Ok;
  } else {
    status = bryllo::RestoreFileToSink(bytes, *sink, &found, options);
  }
  if (status == Status::Ok && room != nullptr && found.restoredBytes != *room) *fits = false;
  return Found(found, status, outcome);
}

// ---- Restoring from a pipe ----------------------------------------------------------

// A file from anything that is not a regular file, or a result that must
// go out in order: read in pieces and restored as they arrive.
Status RestorePiped(const Job& job, OsHandle handle, const bryllo::Sink& sink, JobOutcome* outcome) {
  OsBlock buffer = OsAllocateBlock(StreamPieceBytes);
  if (!buffer) return Fail(outcome, Status::NoMemory);
  StageReport report{&job, 0};
  bryllo::FileRestoreStream stream;
  Status status = bryllo::BeginFileRestore(stream, sink, FileOptionsFor(job, &report, outcome));
  for (;;) {
    if (status != Status::Ok) return Found(stream.result, status, outcome);
    const int64_t got = OsReadSome(handle, buffer.data(), buffer.size());
    if (got < 0) return Fail(outcome, Status::ReadFailed);
    if (got == 0) break;
    outcome->inputBytes += static_cast<uint64_t>(got);
    status = bryllo::ContinueFileRestore(stream, {buffer.data(), static_cast<size_t>(got)});
    Tell(job, stream.result.restoredBytes, stream.restoredOnceWhole, "restoring");
  }
  return Found(stream.result, bryllo::EndFileRestore(stream), outcome);
}

// ---- The restore ---------------------------------------------------------------------

// The restore whose result goes out in order: standard output, a test, a
// named output from a pipe, or a file whose members could not be sized
// first. A regular input is mapped and its members decoded on every
// thread; anything else, and a file too large to map whole, is read in
// pieces.
Status RestoreInOrder(const Job& job, JobOutcome* outcome) {
  StreamInput input;
  OsBlock whole;
  if (job.input != nullptr && OsKindOf(job.input) == OsNameKind::Regular &&
      ReadInput(job, &whole, outcome) != Status::Ok) {
    if (outcome->status != Status::InputTooLarge) return outcome->status;
    *outcome = JobOutcome{};
  }
  if (!whole && OpenStreamInput(job, &input, outcome) != Status::Ok) return outcome->status;

  InOrderOutput output;
  if (OpenInOrder(job, &output, outcome) != Status::Ok) return outcome->status;
  const bryllo::Sink written{WriteInOrder, &output};
  CountingSink counting{&written, &job, 0, job.writes ? "restoring" : "testing"};
  const bryllo::Sink counted{CountPiece, &counting};
  Tell(job, 0, 0, counting.stage);
  const Status status = input.handle == OsNoHandle
                            ? RestoreMapped(job, {whole.data(), whole.size()}, nullptr, &counted, outcome)
                            : RestorePiped(job, input.handle, written, outcome);
  if (status != Status::Ok) {
    // A refused piece may have met its failure on another of the library's
    // threads, whose reason the output kept.
    if (outcome->atOutput && output.reason[0] != '\0') {
      static_assert(sizeof outcome->reason == sizeof output.reason, "the reason is kept whole");
      memcpy(outcome->reason, output.reason, sizeof outcome->reason);
    }
    return status;
  }
  return CommitInOrder(&output, outcome);
}

// A regular input restored to a named output of the result's size, made
// where the file system takes it best: every member's size from its check
// record, or else the first container's, as most files hold one. False
// when the members hold another size: nothing was saved, and the caller
// takes the in-order way.
bool RestoreSized(const Job& job, JobOutcome* outcome) {
  OsBlock container;
  // A file too large to map whole is read in pieces, in order.
  if (ReadInput(job, &container, outcome) != Status::Ok) return outcome->status != Status::InputTooLarge;
  const std::span<const uint8_t> bytes(container.data(), container.size());
  uint64_t size = 0;
  std::vector<bryllo::MemberInfo> members;
  const bool fromRecords = bryllo::MembersFromRecords(bytes, members) == Status::Ok;
  for (const bryllo::MemberInfo& member : members) size += member.restoredSize;
  if (!fromRecords) {
    StageReport report{&job, 0};
    bryllo::RestorePlan plan;
    const Status status = bryllo::PlanRestore(bytes, plan, OptionsFor(job, &report));
    if (status != Status::Ok) return Fail(outcome, status), true;
    size = plan.restoredSize;
  }

  Output output;
  Status status = PrepareOutput(job.output, job.input, size, RestorePiecesThreads, &output);
  if (status != Status::Ok) return Fail(outcome, status), true;
  Tell(job, 0, size, "restoring");
  CountingSink counting{&output.sink, &job, size, "restoring"};
  const bryllo::Sink counted{CountPiece, &counting};
  bool fits = true;
  Job paced = job;
  if (paced.threads == 0) paced.threads = output.threads;
  status = RestoreMapped(paced, bytes, output.memory, output.memory != nullptr ? nullptr : &counted, outcome, &size,
                         &fits);
  if (status == Status::Ok && !fits) return false;
  status = OutputMade(status, &output);
  if (status != Status::Ok) return Fail(outcome, status), true;
  if (outcome->status != Status::Ok) return true;
  container.Release();
  Tell(job, size, size, "saving");
  status = SaveOutput(&output);
  if (status != Status::Ok) Fail(outcome, status, true);
  return true;
}

}  // namespace

Status RestoreJob(const Job& job, JobOutcome* outcome) {
  *outcome = JobOutcome{};
  const bool regularInput = job.input != nullptr && OsKindOf(job.input) == OsNameKind::Regular;
  if (regularInput && job.writes && job.output != nullptr && RestoreSized(job, outcome)) return outcome->status;
  *outcome = JobOutcome{};
  return RestoreInOrder(job, outcome);
}

Status InspectJob(const Job& job, JobOutcome* outcome) {
  *outcome = JobOutcome{};
  outcome->listing = true;
  const bryllo::Sink discard{[](void*, uint64_t, const uint8_t*, size_t) { return true; }, nullptr};
  OsBlock container;
  if (ReadInput(job, &container, outcome) != Status::Ok) {
    // A file too large to map whole is decoded in pieces.
    StreamInput input;
    if (outcome->status != Status::InputTooLarge) return outcome->status;
    *outcome = JobOutcome{};
    outcome->listing = true;
    if (OpenStreamInput(job, &input, outcome) != Status::Ok) return outcome->status;
    return RestorePiped(job, input.handle, discard, outcome);
  }
  const std::span<const uint8_t> bytes(container.data(), container.size());
  std::vector<bryllo::MemberInfo> members;
  if (bryllo::MembersFromRecords(bytes, members) == Status::Ok) {
    for (const bryllo::MemberInfo& member : members) {
      outcome->listed.push_back({member.bytes, member.restoredSize, true});
      outcome->outputBytes += member.restoredSize;
    }
    outcome->members = members.size();
    return Status::Ok;
  }
  // Without a check record on every member, only decoding finds them.
  return RestoreMapped(job, bytes, nullptr, &discard, outcome);
}
