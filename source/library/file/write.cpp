// A file of members written: the input cut into blocks, each block coded
// as one container with its check record, the members one after another.
//
// Invariant: every member holds at most one block and the last one the
// rest, so a file's bytes depend on the input and the block size alone,
// never on how a stream's pieces were cut or on the thread count.
#include <algorithm>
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

Status WriteFile(std::span<const uint8_t> input, std::vector<uint8_t>& file, const FileOptions& options) {
  const uint64_t block = BlockOf(options, MaxInputSize);
  const Options coding = CodingOptions(options);
  // Room for the largest file at once, so that no member moves the ones
  // before it: every block at its bound, and its record.
  const uint64_t blocks = input.empty() ? 1 : (input.size() + block - 1) / block;
  const uint64_t whole = blocks * (CompressBound(std::min<uint64_t>(block, input.size())) + CheckRecordBytes);
  if (whole <= file.max_size()) file.reserve(static_cast<size_t>(whole));
  uint64_t at = 0;
  do {
    const std::span<const uint8_t> part = input.subspan(at, std::min<uint64_t>(block, input.size() - at));
    CompressionPlan plan;
    Status status = PlanCompression(part, plan, coding);
    if (status != Status::Ok) return status;
    const size_t before = file.size();
    file.resize(before + plan.containerSize);
    status = CompressInto(plan, part, {file.data() + before, static_cast<size_t>(plan.containerSize)}, coding);
    if (status != Status::Ok) return status;
    at += part.size();
  } while (at < input.size());
  return Status::Ok;
}

}  // namespace

Status CompressFile(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& file,
                    const FileOptions& options) noexcept {
  file.clear();
  const Status status = Guarded([&] { return WriteFile(input, file, Known(options)); });
  if (status != Status::Ok) file.clear();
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
