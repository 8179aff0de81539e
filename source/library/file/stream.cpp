// A file of members read as it arrives: each member's container restored
// by a RestoreStream, then the bytes after it gathered until they tell
// whether a check record follows (four bytes) and the record is whole
// (CheckRecordBytes), then the next four bytes until they tell what comes
// next: another member, zero padding, or data that is none.
//
// Invariant: the state holds one member's stream and at most
// CheckRecordBytes of the bytes after it, so the memory stays fixed however
// long the file; every byte is looked at once, in file order, and the
// outcome for every way of cutting the file into pieces is that of
// RestoreFileToSink for the whole file.
#include <algorithm>
#include <cstring>

#include "bryllo/bryllo.h"
#include "library/file/members.h"
#include "library/format/format.h"
#include "library/guarded.h"
#include "library/known.h"

namespace bryllo {

using namespace detail;

namespace {

enum class Phase {
  Next,     // gathering the bytes that tell what begins at result.fileBytes
  Member,   // the bytes are a member's container
  Record,   // the bytes after a container: its record, or not
  Zeros,    // padding after the last member: only zeros may follow
  Through,  // data that is no member, handed over unchanged
};

}  // namespace

struct FileRestoreState {
  Sink sink;
  FileOptions options;
  Options member;
  Phase phase = Phase::Next;
  Status status = Status::Ok;  // Ok until the file ends or is refused
  // The member being read: its stream, whose pieces go to the sink after
  // the bytes restored before it, and how many of its bytes it was given.
  RestoreStream stream;
  uint64_t base = 0;
  uint64_t given = 0;
  uint8_t held[detail::CheckRecordBytes];  // the record's bytes, or the next bytes to decide on
  uint64_t heldBytes = 0;
  uint64_t padFrom = 0;  // in Zeros, where the zeros began

  static bool Place(void* context, uint64_t offset, const uint8_t* bytes, size_t length) {
    const auto* self = static_cast<const FileRestoreState*>(context);
    return self->sink.write(self->sink.context, self->base + offset, bytes, length);
  }
};

void FileRestoreRelease::operator()(FileRestoreState* state) const noexcept { delete state; }

namespace {

// Takes bytes from the piece into `held` until it holds `wanted`; true when
// it does.
bool Gather(FileRestoreState& s, std::span<const uint8_t>* piece, uint64_t wanted) {
  const uint64_t take = std::min<uint64_t>(wanted - std::min(wanted, s.heldBytes), piece->size());
  memcpy(s.held + s.heldBytes, piece->data(), take);
  s.heldBytes += take;
  *piece = piece->subspan(take);
  return s.heldBytes >= wanted;
}

// Hands data that is no member to the sink after everything restored.
Status HandThrough(FileRestoreStream& stream, const uint8_t* bytes, uint64_t length) {
  FileRestoreState& s = *stream.state;
  if (length != 0 && !s.sink.write(s.sink.context, stream.result.restoredBytes, bytes, length))
    return Status::WriteFailed;
  stream.result.restoredBytes += length;
  stream.restoredOnceWhole = stream.result.restoredBytes;
  return Status::Ok;
}

// Data that is no member begins at the end of what was taken.
Status Other(FileRestoreStream& stream) {
  FileRestoreState& s = *stream.state;
  stream.result.garbageAt = stream.result.fileBytes;
  if (!s.options.passThrough) return Status::TrailingGarbage;
  s.phase = Phase::Through;
  const Status status = HandThrough(stream, s.held, s.heldBytes);
  stream.result.fileBytes += s.heldBytes;
  s.heldBytes = 0;
  return status;
}

// A new member, with the held bytes as its first.
Status StartMember(FileRestoreStream& stream) {
  FileRestoreState& s = *stream.state;
  s.stream = RestoreStream{};
  s.base = stream.result.restoredBytes;
  s.given = 0;
  s.phase = Phase::Member;
  Status status = BeginRestoreStream(s.stream, {FileRestoreState::Place, &s}, s.member);
  if (status != Status::Ok) return status;
  const uint64_t held = s.heldBytes;
  s.heldBytes = 0;
  status = ContinueRestoreStream(s.stream, {s.held, static_cast<size_t>(held)});
  s.given = held;
  return status;
}

// Decides what the held bytes begin.
Status Decide(FileRestoreStream& stream) {
  FileRestoreState& s = *stream.state;
  const Next next = WhatBegins({s.held, static_cast<size_t>(s.heldBytes)});
  const bool first = stream.result.members == 0 && stream.result.fileBytes == 0;
  // Format note: a file's first bytes are a member's, whatever they hold,
  // unless passThrough looks at them first; an empty file too is refused
  // as a container of no bytes would be.
  if (next == Next::Member || (first && !s.options.passThrough)) return StartMember(stream);
  if (first) return Other(stream);
  if (next == Next::End) return Status::Ok;
  if (next == Next::Zeros) {
    s.phase = Phase::Zeros;
    s.padFrom = stream.result.fileBytes;
    stream.result.fileBytes += s.heldBytes;
    s.heldBytes = 0;
    return Status::Ok;
  }
  return Other(stream);
}

// The member's container is whole: verifies what follows it, the held bytes
// (a record, or fewer than four bytes of something else at the end).
Status FinishMember(FileRestoreStream& stream, uint64_t after) {
  FileRestoreState& s = *stream.state;
  RestoreResult used;
  const Status status = RestoreStreamResult(s.stream, {s.held, static_cast<size_t>(after)}, &used);
  if (status != Status::Ok) return status;
  stream.result.fileBytes += used.containerBytes + used.checkBytes;
  stream.result.restoredBytes = s.base + s.stream.restoredSize;
  stream.restoredOnceWhole = stream.result.restoredBytes;
  ++stream.result.members;
  if (used.checkBytes == 0) ++stream.result.uncheckedMembers;
  if (s.options.memberRead != nullptr) {
    const MemberInfo read{stream.result.fileBytes - used.containerBytes - used.checkBytes,
                          used.containerBytes + used.checkBytes, s.stream.restoredSize, used.checkBytes != 0};
    s.options.memberRead(read, s.options.memberContext);
  }
  // Bytes held that were no record are the next ones to decide on.
  memmove(s.held, s.held + used.checkBytes, static_cast<size_t>(s.heldBytes - used.checkBytes));
  s.heldBytes -= used.checkBytes;
  s.stream = RestoreStream{};
  s.phase = Phase::Next;
  return Status::Ok;
}

Status TakePiece(FileRestoreStream& stream, std::span<const uint8_t> piece) {
  FileRestoreState& s = *stream.state;
  while (!piece.empty()) {
    switch (s.phase) {
      case Phase::Next: {
        if (!Gather(s, &piece, NextDecidingBytes)) break;
        const Status status = Decide(stream);
        if (status != Status::Ok) return status;
        break;
      }
      case Phase::Member: {
        Status status = ContinueRestoreStream(s.stream, piece);
        if (status != Status::Ok) return status;
        stream.result.restoredBytes = s.base + s.stream.restored;
        stream.restoredOnceWhole = s.base + s.stream.restoredSize;
        RestoreResult used;
        if (RestoreStreamResult(s.stream, {}, &used) == Status::DataIncomplete) {
          s.given += piece.size();
          piece = {};
          break;
        }
        // The stream took no byte past the container; those go on.
        piece = piece.subspan(static_cast<size_t>(used.containerBytes - s.given));
        s.phase = Phase::Record;
        s.heldBytes = 0;
        break;
      }
      case Phase::Record: {
        if (!Gather(s, &piece, sizeof CheckMagic)) break;
        uint32_t magic;
        memcpy(&magic, s.held, sizeof magic);
        if (magic == CheckMagic && !Gather(s, &piece, detail::CheckRecordBytes)) break;
        const Status status = FinishMember(stream, s.heldBytes);
        if (status != Status::Ok) return status;
        if (s.heldBytes != 0) {
          const Status decided = Decide(stream);
          if (decided != Status::Ok) return decided;
        }
        break;
      }
      case Phase::Zeros: {
        const auto other = std::find_if(piece.begin(), piece.end(), [](uint8_t b) { return b != 0; });
        if (other != piece.end()) {
          // The zeros were no padding: the data after the member is other,
          // from the first zero on.
          stream.result.garbageAt = s.padFrom;
          if (!s.options.passThrough) return Status::TrailingGarbage;
          static constexpr uint8_t Zeros[256] = {};
          for (uint64_t left = stream.result.fileBytes - s.padFrom; left != 0;) {
            const uint64_t length = std::min<uint64_t>(left, sizeof Zeros);
            const Status status = HandThrough(stream, Zeros, length);
            if (status != Status::Ok) return status;
            left -= length;
          }
          s.phase = Phase::Through;
          break;
        }
        stream.result.fileBytes += piece.size();
        piece = {};
        break;
      }
      case Phase::Through: {
        const Status status = HandThrough(stream, piece.data(), piece.size());
        stream.result.fileBytes += piece.size();
        piece = {};
        if (status != Status::Ok) return status;
        break;
      }
    }
  }
  return Status::Ok;
}

Status Finish(FileRestoreStream& stream) {
  FileRestoreState& s = *stream.state;
  switch (s.phase) {
    case Phase::Next:
      if (s.heldBytes == 0 && !(stream.result.members == 0 && stream.result.fileBytes == 0)) return Status::Ok;
      if (s.heldBytes == 0 && s.options.passThrough) return Status::Ok;
      {
        const Status status = Decide(stream);
        if (status != Status::Ok || s.phase != Phase::Member) return status;
      }
      [[fallthrough]];
    case Phase::Member: {
      const Status status = EndRestoreStream(s.stream);
      if (status != Status::Ok) return status;
      s.heldBytes = 0;
      [[fallthrough]];
    }
    case Phase::Record: {
      const Status status = FinishMember(stream, s.heldBytes);
      if (status != Status::Ok || s.heldBytes == 0) return status;
      // Fewer than four bytes after the last member: zeros, or other data.
      if (WhatBegins({s.held, static_cast<size_t>(s.heldBytes)}) == Next::Zeros) {
        stream.result.fileBytes += s.heldBytes;
        return Status::Ok;
      }
      return Other(stream);
    }
    case Phase::Zeros:
    case Phase::Through:
      return Status::Ok;
  }
  return Status::Ok;
}

}  // namespace

Status BeginFileRestore(FileRestoreStream& stream, const Sink& sink, const FileOptions& options) noexcept {
  stream = FileRestoreStream{};
  if (sink.write == nullptr) return Status::PlanMismatch;
  return Guarded([&] {
    std::unique_ptr<FileRestoreState, FileRestoreRelease> state(new FileRestoreState);
    state->sink = sink;
    state->options = Known(options);
    state->member = MemberOptions(state->options);
    stream.state = std::move(state);
    return Status::Ok;
  });
}

Status ContinueFileRestore(FileRestoreStream& stream, std::span<const std::uint8_t> piece) noexcept {
  FileRestoreState* state = stream.state.get();
  if (state == nullptr) return Status::PlanMismatch;
  if (state->status != Status::Ok) return state->status;
  state->status = Guarded([&] { return TakePiece(stream, piece); });
  return state->status;
}

Status EndFileRestore(FileRestoreStream& stream) noexcept {
  FileRestoreState* state = stream.state.get();
  if (state == nullptr) return Status::PlanMismatch;
  if (state->status != Status::Ok) return state->status;
  state->status = Guarded([&] { return Finish(stream); });
  return state->status;
}

}  // namespace bryllo
