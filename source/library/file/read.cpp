// A file of members read whole: each member restored in turn, its record
// verified, then what follows it looked at: the end, zero bytes to the end,
// another member, or data that is none (refused, or with passThrough
// restored unchanged).
//
// Invariant: a member is restored in full before the next is looked for,
// as only decoding tells where it ends; nothing is put past the caller's
// memory, and the pieces of a sink come in output order.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bryllo/bryllo.h"
#include "library/file/members.h"
#include "library/format/check.h"
#include "library/format/container.h"
#include "library/guarded.h"
#include "library/known.h"

namespace bryllo {

using namespace detail;

namespace detail {

Next WhatBegins(std::span<const uint8_t> rest) {
  if (rest.empty()) return Next::End;
  const size_t looked = std::min<size_t>(rest.size(), NextDecidingBytes);
  uint32_t magic = 0;
  if (looked == sizeof magic) {
    memcpy(&magic, rest.data(), sizeof magic);
    if (magic == ContainerMagic) return Next::Member;
  }
  return std::all_of(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(looked), [](uint8_t b) { return b == 0; })
             ? Next::Zeros
             : Next::Other;
}

Options MemberOptions(const FileOptions& options) {
  Options member;
  member.threads = options.threads;
  member.stageBegins = options.stageBegins;
  member.stageContext = options.stageContext;
  member.check = true;
  return member;
}

}  // namespace detail

namespace {

// Where a read puts what it restores: the caller's memory (OutputTooSmall
// past its end), a vector that grows by each member, or a sink.
struct FileOutput {
  std::span<uint8_t> memory;
  bool inMemory = false;
  std::vector<uint8_t>* vector = nullptr;
  const Sink* sink = nullptr;

  // Room for `length` more bytes after the first `restored`: their place
  // in memory, or null for the sink.
  Status Room(uint64_t restored, uint64_t length, uint8_t** place) {
    *place = nullptr;
    if (vector != nullptr) {
      vector->resize(static_cast<size_t>(restored + length));
      *place = vector->data() + restored;
    } else if (inMemory) {
      if (length > memory.size() - restored) return Status::OutputTooSmall;
      *place = memory.data() + restored;
    }
    return Status::Ok;
  }
};

// A sink that places its pieces `base` bytes further on in the next one.
struct OffsetSink {
  const Sink* next;
  uint64_t base;
  static bool Write(void* context, uint64_t offset, const uint8_t* bytes, size_t length) {
    const auto* self = static_cast<const OffsetSink*>(context);
    return self->next->write(self->next->context, self->base + offset, bytes, length);
  }
};

// Restores the member at the start of `rest` after the first r->restoredBytes
// and says where it was.
Status ReadMember(std::span<const uint8_t> rest, FileOutput& out, const Options& member, FileResult* r,
                  MemberInfo* read) {
  RestorePlan plan;
  Status status = PlanRestore(rest, plan, member);
  if (status != Status::Ok) return status;
  uint8_t* place = nullptr;
  status = out.Room(r->restoredBytes, plan.restoredSize, &place);
  if (status != Status::Ok) return status;
  RestoreResult used;
  if (place != nullptr) {
    status = RestoreInto(plan, rest, {place, static_cast<size_t>(plan.restoredSize)}, &used, member);
  } else {
    const OffsetSink placed{out.sink, r->restoredBytes};
    status = RestoreToSink(plan, rest, {OffsetSink::Write, const_cast<OffsetSink*>(&placed)}, &used, member);
  }
  if (status != Status::Ok) return status;
  r->restoredBytes += plan.restoredSize;
  ++r->members;
  if (used.checkBytes == 0) ++r->uncheckedMembers;
  read->bytes = used.containerBytes + used.checkBytes;
  read->restoredSize = plan.restoredSize;
  read->checked = used.checkBytes != 0;
  return Status::Ok;
}

// Data that is no member, from `at` to the end, restored unchanged.
Status PassThrough(std::span<const uint8_t> rest, FileOutput& out, FileResult* r) {
  uint8_t* place = nullptr;
  const Status status = out.Room(r->restoredBytes, rest.size(), &place);
  if (status != Status::Ok) return status;
  if (place != nullptr) {
    if (!rest.empty()) memcpy(place, rest.data(), rest.size());
  } else if (!rest.empty() && !out.sink->write(out.sink->context, r->restoredBytes, rest.data(), rest.size())) {
    return Status::WriteFailed;
  }
  r->restoredBytes += rest.size();
  return Status::Ok;
}

Status ReadMembers(std::span<const uint8_t> file, FileOutput& out, const FileOptions& options, FileResult* r) {
  *r = FileResult{};
  const Options member = MemberOptions(options);
  uint64_t at = 0;
  for (;;) {
    const std::span<const uint8_t> rest = file.subspan(at);
    const Next next = WhatBegins(rest);
    // Format note: a file's first bytes are a member's, whatever they
    // hold, so that a file that is none is refused as a container would be;
    // only with passThrough are they looked at first.
    if (at != 0 || (options.passThrough && next != Next::Member)) {
      Next kind = at == 0 ? Next::Other : next;
      if (kind == Next::End) break;
      if (kind == Next::Zeros && std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; })) break;
      if (kind != Next::Member) {
        r->garbageAt = at;
        if (!options.passThrough) return Status::TrailingGarbage;
        const Status status = PassThrough(rest, out, r);
        if (status != Status::Ok) return status;
        break;
      }
    }
    MemberInfo read;
    read.offset = at;
    const Status status = ReadMember(rest, out, member, r, &read);
    if (status != Status::Ok) return status;
    at += read.bytes;
    r->fileBytes = at;
    if (options.memberRead != nullptr) options.memberRead(read, options.memberContext);
  }
  r->fileBytes = file.size();
  return Status::Ok;
}

// Where a walk from the records reads the file: a Source, or the caller's
// memory seen as one.
Status ReadAt(const Source& source, uint64_t offset, uint8_t* bytes, size_t length) {
  return source.read(source.context, offset, bytes, length) ? Status::Ok : Status::ReadFailed;
}

bool FromMemory(void* context, uint64_t offset, uint8_t* bytes, size_t length) {
  const auto* file = static_cast<const std::span<const uint8_t>*>(context);
  memcpy(bytes, file->data() + offset, length);
  return true;
}

// Whether the `containerBytes` bytes at `start` are a container with a
// sound head that can hold the restored size a record gives, as PlanRestore
// finds of those bytes: the head is read, and the words are only counted.
// Ok, RecordMissing, or ReadFailed.
Status HeadAgrees(const Source& source, uint64_t start, uint64_t containerBytes, uint32_t restoredSize,
                  LoadedContainer& table) {
  // The header's 12 bytes say how many entries follow; a container too
  // short for them is refused as PlanRestore refuses it.
  uint8_t head[HeaderBytes + EntryBytes * MaxNodeCount];
  uint64_t have = std::min<uint64_t>(containerBytes, HeaderBytes);
  Status status = ReadAt(source, start, head, static_cast<size_t>(have));
  if (status != Status::Ok) return status;
  if (have == HeaderBytes) {
    ContainerHeader header;
    memcpy(&header, head, sizeof header);
    if (header.nodeCount <= MaxNodeCount) {
      const uint64_t headBytes = std::min<uint64_t>(containerBytes, ContainerHeadBytes(header.nodeCount));
      status = ReadAt(source, start + have, head + have, static_cast<size_t>(headBytes - have));
      if (status != Status::Ok) return status;
      have = headBytes;
    }
  }
  if (LoadContainer(head, have, &table) != Status::Ok) return Status::RecordMissing;
  // The words lie past what was read: CheckStreamLength counts them alone.
  table.wordBytes = containerBytes - ContainerHeadBytes(table.nodeCount);
  table.words = nullptr;
  if (CheckStreamLength(table) != Status::Ok || table.uncompressedSize != restoredSize) return Status::RecordMissing;
  return Status::Ok;
}

// A record is taken only where the container it names has a sound head
// within its length and restores to the size the record gives.
Status FindFromRecords(uint64_t fileSize, const Source& source, std::vector<MemberInfo>& members) {
  members.clear();
  const auto table = std::make_unique<LoadedContainer>();
  uint64_t end = fileSize;
  while (end != 0) {
    if (end < detail::CheckRecordBytes) return Status::RecordMissing;
    CheckRecord record;
    Status status = ReadAt(source, end - detail::CheckRecordBytes, reinterpret_cast<uint8_t*>(&record), sizeof record);
    if (status != Status::Ok) return status;
    const uint64_t room = end - detail::CheckRecordBytes;
    if (record.checkMagic != CheckMagic || record.containerBytes > room) return Status::RecordMissing;
    const uint64_t start = room - record.containerBytes;
    status = HeadAgrees(source, start, record.containerBytes, record.restoredSize, *table);
    if (status != Status::Ok) return status;
    members.push_back({start, record.containerBytes + detail::CheckRecordBytes, record.restoredSize, true});
    end = start;
  }
  std::reverse(members.begin(), members.end());
  return Status::Ok;
}

}  // namespace

Status RestoreFile(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& output, FileResult* result,
                   const FileOptions& options) noexcept {
  output.clear();
  FileResult r;
  FileOutput out;
  out.vector = &output;
  const Status status = Guarded([&] { return ReadMembers(file, out, Known(options), &r); });
  if (status != Status::Ok) output.clear();
  if (result != nullptr) *result = r;
  return status;
}

Status RestoreFileInto(std::span<const std::uint8_t> file, std::span<std::uint8_t> output, FileResult* result,
                       const FileOptions& options) noexcept {
  FileResult r;
  FileOutput out;
  out.memory = output;
  out.inMemory = true;
  const Status status = Guarded([&] { return ReadMembers(file, out, Known(options), &r); });
  if (result != nullptr) *result = r;
  return status;
}

Status RestoreFileToSink(std::span<const std::uint8_t> file, const Sink& sink, FileResult* result,
                         const FileOptions& options) noexcept {
  if (sink.write == nullptr) return Status::PlanMismatch;
  FileResult r;
  FileOutput out;
  out.sink = &sink;
  const Status status = Guarded([&] { return ReadMembers(file, out, Known(options), &r); });
  if (result != nullptr) *result = r;
  return status;
}

Status MembersFromRecords(std::span<const std::uint8_t> file, std::vector<MemberInfo>& members) noexcept {
  const Source memory{FromMemory, &file};
  const Status status = Guarded([&] { return FindFromRecords(file.size(), memory, members); });
  if (status != Status::Ok) members.clear();
  return status;
}

Status MembersFromRecords(std::uint64_t fileSize, const Source& source, std::vector<MemberInfo>& members) noexcept {
  members.clear();
  if (source.read == nullptr) return Status::PlanMismatch;
  const Status status = Guarded([&] { return FindFromRecords(fileSize, source, members); });
  if (status != Status::Ok) members.clear();
  return status;
}

}  // namespace bryllo
