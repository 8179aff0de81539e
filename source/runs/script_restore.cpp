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
// A file is members one after another, each a container and, where bry
// wrote it, the check record after it. After the last member come zero
// bytes at most (tape and block padding, as gzip allows), or, with -dcf,
// any data, copied through. Where a member ends only decoding tells, so
// each is restored before the next is looked for.

constexpr uint8_t ContainerSignature[4] = {'M', 'k', 'V', 'a'};

enum class Next { End, Member, Other };

// What `rest` (the bytes after a member, `complete` when they are all there
// is) holds next: the end, zero bytes to the end, another member, or other
// data. Needs at least four bytes unless they are the end.
Next WhatFollows(std::span<const uint8_t> rest) {
  if (rest.empty()) return Next::End;
  if (rest.size() >= sizeof ContainerSignature && memcmp(rest.data(), ContainerSignature, sizeof ContainerSignature) == 0)
    return Next::Member;
  return std::all_of(rest.begin(), rest.end(), [](uint8_t byte) { return byte == 0; }) ? Next::End : Next::Other;
}

Status Garbage(JobOutcome* outcome, uint64_t at) {
  outcome->garbageAt = at;
  return Fail(outcome, Status::TrailingGarbage);
}

void CountMember(JobOutcome* outcome, uint64_t bytes, uint64_t restored, bool checked) {
  ++outcome->members;
  if (!checked) ++outcome->uncheckedMembers;
  if (outcome->listing) outcome->listed.push_back({bytes, restored, checked});
}

// A sink that places its pieces `base` bytes further on in the next one.
struct OffsetSink {
  const bryllo::Sink* next;
  uint64_t base;
};

bool WriteOffset(void* context, uint64_t offset, const uint8_t* bytes, size_t length) {
  const auto* sink = static_cast<const OffsetSink*>(context);
  return sink->next->write(sink->next->context, sink->base + offset, bytes, length);
}

// The members of a mapped input found from its end, as each check record
// gives the length of the container in front of it: no decoding, but only
// when every member is checked and nothing follows the last. Empty when
// the input is not such a file. A record is trusted only where the
// container it names has a sound head of at most that length and restores
// to the size the record gives: a damaged record sends the caller to
// decoding, which refuses it.
std::vector<JobOutcome::Member> MembersFromEnd(std::span<const uint8_t> bytes) {
  std::vector<JobOutcome::Member> found;
  uint64_t end = bytes.size();
  while (end != 0) {
    if (end < bryllo::CheckRecordBytes) return {};
    const uint8_t* record = bytes.data() + end - bryllo::CheckRecordBytes;
    uint32_t restored;
    uint64_t length;
    if (memcmp(record, "BryC", 4) != 0) return {};
    memcpy(&restored, record + 4, sizeof restored);
    memcpy(&length, record + 8, sizeof length);
    const uint64_t room = end - bryllo::CheckRecordBytes;
    if (length > room) return {};
    bryllo::RestorePlan plan;
    if (bryllo::PlanRestore(bytes.subspan(room - length, length), plan) != Status::Ok ||
        plan.restoredSize != restored)
      return {};
    found.push_back({length + bryllo::CheckRecordBytes, restored, true});
    end = room - length;
  }
  std::reverse(found.begin(), found.end());
  return found;
}

// Restores the members of a mapped input in order into `sink` (in output
// order: the check asks for it) or, when `memory` is not null, into memory.
// With `room`, the result has room for exactly *room bytes: Ok with *fits
// false when the members hold another number (the caller then takes the
// in-order way), and no byte written past the room.
Status RestoreMapped(const Job& job, std::span<const uint8_t> bytes, uint8_t* memory, const bryllo::Sink* sink,
                     JobOutcome* outcome, const uint64_t* room = nullptr, bool* fits = nullptr) {
  StageReport report{&job, 0};
  bryllo::Options options = OptionsFor(job, &report);
  options.check = true;
  uint64_t at = 0, restored = 0;
  for (;;) {
    const std::span<const uint8_t> rest = bytes.subspan(at);
    if (at != 0 || (job.passThrough && WhatFollows(rest) != Next::Member)) {
      const Next next = at == 0 ? Next::Other : WhatFollows(rest);
      if (next == Next::End) break;
      if (next == Next::Other) {
        if (!job.passThrough || room != nullptr) return Garbage(outcome, at);
        if (!sink->write(sink->context, restored, rest.data(), rest.size())) return Fail(outcome, Status::WriteFailed, true);
        restored += rest.size();
        break;
      }
    }
    bryllo::RestorePlan plan;
    Status status = bryllo::PlanRestore(rest, plan, options);
    if (status != Status::Ok) return Fail(outcome, status);
    bryllo::RestoreResult result;
    if (room != nullptr && plan.restoredSize > *room - restored) {
      *fits = false;
      return Status::Ok;
    }
    if (memory != nullptr) {
      status = bryllo::RestoreInto(plan, rest, {memory + restored, plan.restoredSize}, &result, options);
    } else {
      const OffsetSink placed{sink, restored};
      status = bryllo::RestoreToSink(plan, rest, {WriteOffset, const_cast<OffsetSink*>(&placed)}, &result, options);
    }
    if (status != Status::Ok) return Fail(outcome, status, status == Status::WriteFailed);
    CountMember(outcome, result.containerBytes + result.checkBytes, plan.restoredSize, result.checkBytes != 0);
    at += result.containerBytes + result.checkBytes;
    restored += plan.restoredSize;
  }
  if (room != nullptr && restored != *room) *fits = false;
  outcome->outputBytes = restored;
  return Status::Ok;
}

// ---- Restoring from a pipe ----------------------------------------------------------

// A container from anything that is not a regular file, or a result that
// must go out in order: read in pieces and restored as they arrive.
constexpr uint64_t StreamPieceBytes = uint64_t{1} << 20;

// Reads the input in pieces and keeps what a member did not take.
struct PieceReader {
  OsHandle handle;
  OsBlock buffer;
  uint64_t begin = 0, end = 0;
  bool ended = false;
  uint64_t taken = 0;  // bytes of the input before `begin`

  std::span<const uint8_t> Held() const { return {buffer.data() + begin, static_cast<size_t>(end - begin)}; }
  void Take(uint64_t bytes) {
    begin += bytes;
    taken += bytes;
  }
  // At least `bytes` held, or the input has ended; false on a read error.
  bool Hold(uint64_t bytes, JobOutcome* outcome) {
    while (end - begin < bytes && !ended) {
      if (begin != 0) {
        memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
      }
      const int64_t got = OsReadSome(handle, buffer.data() + end, buffer.size() - end);
      if (got < 0) return false;
      if (got == 0) ended = true;
      end += static_cast<uint64_t>(got);
      outcome->inputBytes += static_cast<uint64_t>(got);
    }
    return true;
  }
};

// One member from the reader into `sink`: Ok with the member's bytes taken.
Status StreamMember(const Job& job, PieceReader* reader, const bryllo::Sink& sink, uint64_t restoredBefore,
                    JobOutcome* outcome, uint64_t* restored) {
  bryllo::RestoreStream stream;
  bryllo::Options options;
  options.check = true;
  options.threads = job.threads;
  Status status = bryllo::BeginRestoreStream(stream, sink, options);
  if (status != Status::Ok) return Fail(outcome, status);
  bryllo::RestoreResult result;
  uint64_t given = 0;  // bytes of the member handed to the stream
  for (;;) {
    if (!reader->Hold(1, outcome)) return Fail(outcome, Status::ReadFailed);
    const std::span<const uint8_t> held = reader->Held();
    if (held.empty()) {
      status = bryllo::EndRestoreStream(stream);
      return Fail(outcome, status == Status::Ok ? Status::DataIncomplete : status, status == Status::WriteFailed);
    }
    status = bryllo::ContinueRestoreStream(stream, held);
    Tell(job, restoredBefore + stream.restored, restoredBefore + stream.restoredSize, "restoring");
    if (status != Status::Ok) return Fail(outcome, status, status == Status::WriteFailed);
    // Anything but DataIncomplete says the container is whole, and where it
    // ends; its record is looked at below, once it is held.
    if (bryllo::RestoreStreamResult(stream, {}, &result) != Status::DataIncomplete) {
      reader->Take(result.containerBytes - given);
      break;
    }
    given += held.size();
    reader->Take(held.size());
  }
  if (!reader->Hold(bryllo::CheckRecordBytes, outcome)) return Fail(outcome, Status::ReadFailed);
  const std::span<const uint8_t> after = reader->Held();
  status = bryllo::RestoreStreamResult(stream, after.first(std::min<size_t>(after.size(), bryllo::CheckRecordBytes)),
                                       &result);
  if (status != Status::Ok) return Fail(outcome, status);
  reader->Take(result.checkBytes);
  CountMember(outcome, result.containerBytes + result.checkBytes, stream.restored, result.checkBytes != 0);
  *restored = stream.restored;
  return Status::Ok;
}

// Copies everything the reader has left to the sink: -dcf's data that is
// not a member.
Status CopyThrough(PieceReader* reader, const bryllo::Sink& sink, uint64_t* restored, JobOutcome* outcome) {
  for (;;) {
    if (!reader->Hold(1, outcome)) return Fail(outcome, Status::ReadFailed);
    const std::span<const uint8_t> held = reader->Held();
    if (held.empty()) return Status::Ok;
    if (!sink.write(sink.context, *restored, held.data(), held.size())) return Fail(outcome, Status::WriteFailed, true);
    *restored += held.size();
    reader->Take(held.size());
  }
}

// Whether the rest of the input is zero bytes alone.
Status OnlyZerosFollow(PieceReader* reader, bool* zeros, JobOutcome* outcome) {
  *zeros = true;
  for (;;) {
    if (!reader->Hold(1, outcome)) return Fail(outcome, Status::ReadFailed);
    const std::span<const uint8_t> held = reader->Held();
    if (held.empty()) return Status::Ok;
    if (WhatFollows(held) == Next::Other) {
      *zeros = false;
      return Status::Ok;
    }
    reader->Take(held.size());
  }
}

Status RestorePiped(const Job& job, OsHandle handle, const bryllo::Sink& sink, JobOutcome* outcome) {
  PieceReader reader{handle, OsAllocateBlock(StreamPieceBytes)};
  if (!reader.buffer) return Fail(outcome, Status::NoMemory);
  uint64_t restored = 0;
  for (bool first = true;; first = false) {
    if (!reader.Hold(sizeof ContainerSignature, outcome)) return Fail(outcome, Status::ReadFailed);
    const std::span<const uint8_t> held = reader.Held();
    const bool member = held.size() >= sizeof ContainerSignature &&
                        memcmp(held.data(), ContainerSignature, sizeof ContainerSignature) == 0;
    if (!member && job.passThrough) return CopyThrough(&reader, sink, &restored, outcome);
    if (!member && !first) {
      // Zero bytes after the last member are padding; anything else is not.
      const uint64_t at = reader.taken;
      if (held.empty()) break;
      bool zeros;
      if (OnlyZerosFollow(&reader, &zeros, outcome) != Status::Ok) return outcome->status;
      if (!zeros) return Garbage(outcome, at);
      break;
    }
    uint64_t bytes = 0;
    if (StreamMember(job, &reader, sink, restored, outcome, &bytes) != Status::Ok) return outcome->status;
    restored += bytes;
  }
  outcome->outputBytes = restored;
  return Status::Ok;
}

// ---- The restore ---------------------------------------------------------------------

// An input opened for reading in pieces, closed on every path.
struct StreamInput {
  OsHandle handle = OsNoHandle;
  bool owned = false;
  ~StreamInput() {
    if (owned) OsCloseInput(handle);
  }
};

// The restore whose result goes out in order: standard output, a test, a
// named output from a pipe, or a file whose members could not be sized
// first. A regular input is mapped and its members decoded on every
// thread; anything else is read in pieces.
Status RestoreInOrder(const Job& job, JobOutcome* outcome) {
  StreamInput input;
  OsBlock whole;
  if (job.input == nullptr) {
    input.handle = OsStandardInput();
    if (input.handle == OsNoHandle) return Fail(outcome, Status::OpenFailed);
  } else if (OsKindOf(job.input) == OsNameKind::Regular) {
    if (ReadInput(job, &whole, outcome) != Status::Ok) return outcome->status;
  } else {
    input.handle = OsOpenInput(job.input);
    if (input.handle == OsNoHandle) return Fail(outcome, Status::OpenFailed);
    input.owned = true;
  }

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
  if (ReadInput(job, &container, outcome) != Status::Ok) return true;
  const std::span<const uint8_t> bytes(container.data(), container.size());
  uint64_t size = 0;
  const std::vector<JobOutcome::Member> members = MembersFromEnd(bytes);
  for (const JobOutcome::Member& member : members) size += member.restored;
  if (members.empty()) {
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
  OsBlock container;
  if (ReadInput(job, &container, outcome) != Status::Ok) return outcome->status;
  const std::span<const uint8_t> bytes(container.data(), container.size());
  outcome->listed = MembersFromEnd(bytes);
  if (!outcome->listed.empty()) {
    outcome->members = outcome->listed.size();
    for (const JobOutcome::Member& member : outcome->listed) outcome->outputBytes += member.restored;
    return Status::Ok;
  }
  // Without a check record on every member, only decoding finds them.
  const bryllo::Sink discard{[](void*, uint64_t, const uint8_t*, size_t) { return true; }, nullptr};
  return RestoreMapped(job, bytes, nullptr, &discard, outcome);
}
