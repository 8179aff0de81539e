// A file of members written: the input cut into blocks, each block coded
// as one container with its check record, the members one after another.
//
// Invariant: every member holds at most one block and the last one the
// rest, so a file's bytes depend on the input and the block size alone,
// never on how a stream's pieces were cut or on the thread count.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bryllo/bryllo.h"
#include "library/file/members.h"
#include "library/guarded.h"
#include "library/known.h"

namespace bryllo {

using namespace detail;

namespace {

// The block of `options`: its blockSize within 1 .. MaxInputSize, or for 0
// `whenZero`.
uint64_t BlockOf(const FileOptions& options, uint64_t whenZero) {
  if (options.blockSize == 0) return whenZero;
  return std::min(options.blockSize, MaxInputSize);
}

Options CodingOptions(const FileOptions& options) {
  Options coding;
  coding.threads = options.threads;
  coding.stageBegins = options.stageBegins;
  coding.stageContext = options.stageContext;
  coding.check = options.check;
  return coding;
}

// Plans each member of `input` in turn and hands its plan and its part of
// the input to `place`, which writes it or only counts it; `result` counts
// the members, the input and the file's bytes.
template <class Place>
Status EachMember(std::span<const uint8_t> input, const FileOptions& options, FileResult* result, Place&& place) {
  *result = FileResult{};
  const uint64_t block = BlockOf(options, MaxInputSize);
  const Options coding = CodingOptions(options);
  uint64_t at = 0;
  do {
    const std::span<const uint8_t> part = input.subspan(at, std::min<uint64_t>(block, input.size() - at));
    CompressionPlan plan;
    Status status = PlanCompression(part, plan, coding);
    if (status != Status::Ok) return status;
    status = place(plan, part, result->fileBytes, coding);
    if (status != Status::Ok) return status;
    ++result->members;
    if (!options.check) ++result->uncheckedMembers;
    result->restoredBytes += part.size();
    result->fileBytes += plan.containerSize;
    at += part.size();
  } while (at < input.size());
  return Status::Ok;
}

Status WriteFile(std::span<const uint8_t> input, std::vector<uint8_t>& file, const FileOptions& options) {
  // Room for the largest file at once, so that no member moves the ones
  // before it.
  const uint64_t bound = FileBound(input.size(), options);
  if (bound <= file.max_size()) file.reserve(static_cast<size_t>(bound));
  FileResult written;
  return EachMember(input, options, &written,
                    [&](const CompressionPlan& plan, std::span<const uint8_t> part, uint64_t at, const Options& coding) {
                      file.resize(static_cast<size_t>(at + plan.containerSize));
                      return CompressInto(plan, part, {file.data() + at, static_cast<size_t>(plan.containerSize)},
                                          coding);
                    });
}

// Once a member does not fit, the rest are only planned, to say how many
// bytes the file needs.
Status WriteFileInto(std::span<const uint8_t> input, std::span<uint8_t> file, FileResult* result,
                     const FileOptions& options) {
  bool fits = true;
  const Status status = EachMember(
      input, options, result,
      [&](const CompressionPlan& plan, std::span<const uint8_t> part, uint64_t at, const Options& coding) {
        fits = fits && plan.containerSize <= file.size() - at;
        if (!fits) return Status::Ok;
        return CompressInto(plan, part, file.subspan(static_cast<size_t>(at), static_cast<size_t>(plan.containerSize)),
                            coding);
      });
  if (status != Status::Ok) return status;
  return fits ? Status::Ok : Status::OutputTooSmall;
}

}  // namespace

Status CompressFile(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& file,
                    const FileOptions& options) noexcept {
  file.clear();
  const Status status = Guarded([&] { return WriteFile(input, file, Known(options)); });
  if (status != Status::Ok) file.clear();
  return status;
}

uint64_t FileBound(uint64_t inputSize, const FileOptions& options) noexcept {
  const FileOptions known = Known(options);
  const uint64_t block = BlockOf(known, MaxInputSize);
  const uint64_t record = known.check ? bryllo::CheckRecordBytes : 0;
  const uint64_t full = inputSize / block, rest = inputSize % block;
  // An empty input is one member; a bound that does not fit 64 bits (of an
  // input no memory holds) is the largest number.
  const uint64_t perFull = CompressBound(block) + record;
  const uint64_t last = rest != 0 || full == 0 ? CompressBound(rest) + record : 0;
  if (full > (UINT64_MAX - last) / perFull) return UINT64_MAX;
  return full * perFull + last;
}

Status CompressFileInto(std::span<const std::uint8_t> input, std::span<std::uint8_t> file, FileResult* result,
                        const FileOptions& options) noexcept {
  FileResult r;
  const Status status = Guarded([&] { return WriteFileInto(input, file, &r, Known(options)); });
  if (result != nullptr) *result = r;
  return status;
}

struct FileCompressState {
  Sink sink;
  FileOptions options;
  Options coding;
  uint64_t block = 0;
  std::vector<uint8_t> gathered;  // the block so far, at most `block` bytes
  Status status = Status::Ok;     // Ok until the stream is refused
  bool ended = false;             // EndFileCompress wrote the last member
  uint64_t base = 0;              // the file's bytes handed over before this member

  static bool Place(void* context, uint64_t offset, const uint8_t* bytes, size_t length) {
    const auto* self = static_cast<const FileCompressState*>(context);
    return self->sink.write(self->sink.context, self->base + offset, bytes, length);
  }
};

void FileCompressRelease::operator()(FileCompressState* state) const noexcept { delete state; }

namespace {

// The gathered block as one member, handed over in order.
Status WriteMember(FileCompressStream& stream) {
  FileCompressState& s = *stream.state;
  CompressionPlan plan;
  Status status = PlanCompression(s.gathered, plan, s.coding);
  if (status != Status::Ok) return status;
  s.base = stream.result.fileBytes;
  status = CompressInOrder(plan, s.gathered, {FileCompressState::Place, &s}, s.coding);
  if (status != Status::Ok) return status;
  ++stream.result.members;
  if (!s.options.check) ++stream.result.uncheckedMembers;
  stream.result.restoredBytes += s.gathered.size();
  stream.result.fileBytes += plan.containerSize;
  s.gathered.clear();
  return Status::Ok;
}

Status TakePiece(FileCompressStream& stream, std::span<const uint8_t> piece) {
  FileCompressState& s = *stream.state;
  // The block's memory is taken once, whole; its pages are touched only
  // as far as the input fills them.
  if (s.gathered.capacity() < s.block && !piece.empty()) s.gathered.reserve(static_cast<size_t>(s.block));
  while (!piece.empty()) {
    const uint64_t take = std::min<uint64_t>(s.block - s.gathered.size(), piece.size());
    s.gathered.insert(s.gathered.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(take));
    piece = piece.subspan(static_cast<size_t>(take));
    // A full block waits for the next byte, so that the last member is
    // never an empty one after a full block.
    if (s.gathered.size() == s.block && !piece.empty()) {
      const Status status = WriteMember(stream);
      if (status != Status::Ok) return status;
    }
  }
  return Status::Ok;
}

}  // namespace

Status BeginFileCompress(FileCompressStream& stream, const Sink& sink, const FileOptions& options) noexcept {
  stream = FileCompressStream{};
  if (sink.write == nullptr) return Status::PlanMismatch;
  return Guarded([&] {
    std::unique_ptr<FileCompressState, FileCompressRelease> state(new FileCompressState);
    state->sink = sink;
    state->options = Known(options);
    state->coding = CodingOptions(state->options);
    state->block = BlockOf(state->options, StreamBlockSize);
    stream.state = std::move(state);
    return Status::Ok;
  });
}

Status ContinueFileCompress(FileCompressStream& stream, std::span<const std::uint8_t> piece) noexcept {
  FileCompressState* state = stream.state.get();
  if (state == nullptr || state->ended) return Status::PlanMismatch;
  if (state->status != Status::Ok) return state->status;
  state->status = Guarded([&] { return TakePiece(stream, piece); });
  return state->status;
}

Status EndFileCompress(FileCompressStream& stream) noexcept {
  FileCompressState* state = stream.state.get();
  if (state == nullptr) return Status::PlanMismatch;
  if (state->status != Status::Ok || state->ended) return state->status;
  state->status = Guarded([&] { return WriteMember(stream); });
  state->ended = true;
  // The block's memory goes with the last member.
  std::vector<uint8_t>().swap(state->gathered);
  return state->status;
}

}  // namespace bryllo
