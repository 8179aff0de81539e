// The restore of a container that arrives in pieces: the head (header and
// tree entries) gathered and checked by the container reader as a block of
// its own, then the code words decoded step by step as they come.
//
// Invariant: the state holds at most the head and one window of words, and
// the window always starts on a word boundary at or before the next code, so
// the memory stays fixed however long the container is, and every code is
// decoded from the very bits Restore would decode it from.
#include <algorithm>
#include <cstring>
#include <new>

#include "bryllo/bryllo.h"
#include "library/container/check.h"
#include "library/container/container.h"
#include "library/restore_stream.h"

namespace bryllo {

using namespace detail;

namespace {
constexpr uint64_t MaxHeadBytes = HeaderBytes + uint64_t{EntryBytes} * MaxNodeCount;
// The window takes words until it is full, then decoding makes room. A code
// is at most MaxNodeCount - 1 bits long (the depth of a tree of that many
// entries), far less than a window, so a full window always yields a code.
constexpr uint64_t WindowBytes = uint64_t{1} << 16;
constexpr uint64_t OutputBytes = uint64_t{1} << 16;
static_assert(WindowBytes % CodeWordBytes == 0 && (MaxNodeCount + 31) / 8 < WindowBytes);
}  // namespace

struct RestoreStreamState {
  Sink sink;
  Status status = Status::Ok;  // Ok until the stream ends or is refused
  uint8_t head[MaxHeadBytes];
  uint64_t headBytes = 0;      // bytes of the head gathered so far
  uint64_t headNeeded = HeaderBytes;  // the head's length, once the header shows it
  bool headLoaded = false;
  EntryTable table;
  DecodeTablesPtr tables;      // null for a leaf root or no bytes at all
  uint8_t window[WindowBytes];
  uint64_t windowBytes = 0;
  uint64_t windowBit = 0;      // the next code's first bit, counted from window[0]
  uint64_t spentBytes = 0;     // words dropped from the front of the window so far
  CheckHashPtr hash;           // with a check: of every byte handed over
  uint8_t output[OutputBytes];
};

void StateRelease::operator()(RestoreStreamState* state) const noexcept { delete state; }

namespace {

bool Hand(RestoreStream& stream, const uint8_t* bytes, uint64_t length) {
  RestoreStreamState& state = *stream.state;
  if (length != 0 && !state.sink.write(state.sink.context, stream.restored, bytes, static_cast<size_t>(length)))
    return false;
  if (state.hash) HashPiece(*state.hash, bytes, static_cast<size_t>(length));
  stream.restored += length;
  return true;
}

// Format note: a leaf root (an input of one byte value) reads no word, so
// its bytes are all known once the tree is.
Status RepeatLeaf(RestoreStream& stream) {
  RestoreStreamState& state = *stream.state;
  memset(state.output, state.table.entries[0].symbol, OutputBytes);
  while (stream.restored < stream.restoredSize)
    if (!Hand(stream, state.output, std::min(OutputBytes, stream.restoredSize - stream.restored)))
      return Status::WriteFailed;
  return Status::Ok;
}

// Takes head bytes from the piece; once the whole head is there, checks it
// as Restore would check a container that ends right after it.
Status GatherHead(RestoreStream& stream, std::span<const uint8_t>* piece) {
  RestoreStreamState& state = *stream.state;
  while (!state.headLoaded && !piece->empty()) {
    const uint64_t take = std::min<uint64_t>(state.headNeeded - state.headBytes, piece->size());
    memcpy(state.head + state.headBytes, piece->data(), take);
    state.headBytes += take;
    *piece = piece->subspan(take);
    // The signature is refused on its own four bytes, before the header's
    // length is known; so are too many entries, once the header is there.
    if (state.headBytes >= 4 || state.headBytes == state.headNeeded) {
      const Status early = LoadContainer(state.head, state.headBytes, &state.table);
      if (early == Status::SignatureIncorrect || early == Status::TooManyNodes) return early;
    }
    if (state.headBytes == HeaderBytes && state.headNeeded == HeaderBytes) {
      ContainerHeader header;
      memcpy(&header, state.head, HeaderBytes);
      state.headNeeded = ContainerHeadBytes(header.nodeCount);
      stream.sizeKnown = true;
      stream.restoredSize = header.uncompressedSize;
    }
    if (state.headBytes < state.headNeeded) continue;
    const Status status = LoadContainer(state.head, state.headBytes, &state.table);
    if (status != Status::Ok) return status;
    state.headLoaded = true;
    if (stream.restoredSize == 0) return Status::Ok;
    if (state.table.entries[0].isLeaf != 0) return RepeatLeaf(stream);
    state.tables = MakeDecodeTables(state.table);
    if (!state.tables) return Status::NoMemory;
  }
  return Status::Ok;
}

// Decodes what the window's whole words hold, then keeps only the words from
// the one holding the next code's first bit.
Status DecodeWindow(RestoreStream& stream) {
  RestoreStreamState& state = *stream.state;
  while (stream.restored < stream.restoredSize) {
    const uint64_t wanted = std::min(OutputBytes, stream.restoredSize - stream.restored);
    const uint64_t got =
        DecodeAvailable(*state.tables, state.window, state.windowBytes, &state.windowBit, state.output, wanted);
    if (!Hand(stream, state.output, got)) return Status::WriteFailed;
    if (got < wanted) break;
  }
  const uint64_t spent = state.windowBit / CodeWordBits * CodeWordBytes;
  memmove(state.window, state.window + spent, state.windowBytes - spent);
  state.windowBytes -= spent;
  state.windowBit -= 8 * spent;
  state.spentBytes += spent;
  return Status::Ok;
}

// Whether the container is whole: its head, and every byte it restores.
// The bytes given after that are not the container's, and none is taken.
bool Complete(const RestoreStream& stream) {
  return stream.state->headLoaded && stream.restored == stream.restoredSize;
}

Status TakePiece(RestoreStream& stream, std::span<const uint8_t> piece) {
  RestoreStreamState& state = *stream.state;
  Status status = GatherHead(stream, &piece);
  if (status != Status::Ok) return status;
  while (!piece.empty() && !Complete(stream)) {
    const uint64_t take = std::min<uint64_t>(WindowBytes - state.windowBytes, piece.size());
    memcpy(state.window + state.windowBytes, piece.data(), take);
    state.windowBytes += take;
    piece = piece.subspan(take);
    status = DecodeWindow(stream);
    if (status != Status::Ok) return status;
  }
  return Status::Ok;
}

}  // namespace

Status BeginRestoreStream(RestoreStream& stream, const Sink& sink, const Options& options) noexcept {
  stream = RestoreStream{};
  if (sink.write == nullptr) return Status::PlanMismatch;
  stream.state.reset(new (std::nothrow) RestoreStreamState);
  if (!stream.state) return Status::NoMemory;
  stream.state->sink = sink;
  // Options::check lies past `size` in an older caller's options.
  if (options.size >= offsetof(Options, check) + sizeof options.check && options.check) {
    stream.state->hash = MakeCheckHash();
    if (!stream.state->hash) {
      stream.state.reset();
      return Status::NoMemory;
    }
  }
  return Status::Ok;
}

Status BeginRestoreStream(RestoreStream& stream, const Sink& sink) noexcept {
  return BeginRestoreStream(stream, sink, Options{});
}

Status ContinueRestoreStream(RestoreStream& stream, std::span<const std::uint8_t> piece) noexcept {
  RestoreStreamState* state = stream.state.get();
  if (state == nullptr) return Status::PlanMismatch;
  if (state->status != Status::Ok) return state->status;
  try {
    state->status = TakePiece(stream, piece);
  } catch (const std::bad_alloc&) {
    state->status = Status::NoMemory;
  }
  return state->status;
}

Status EndRestoreStream(RestoreStream& stream) noexcept {
  RestoreStreamState* state = stream.state.get();
  if (state == nullptr) return Status::PlanMismatch;
  if (state->status != Status::Ok) return state->status;
  // A head cut short is refused as Restore refuses a container of just
  // those bytes (LoadContainer cannot accept a head it lacks bytes of); a
  // whole head leaves only the words to run out.
  if (!state->headLoaded)
    state->status = LoadContainer(state->head, state->headBytes, &state->table);
  else if (stream.restored < stream.restoredSize)
    state->status = Status::DataIncomplete;
  return state->status;
}

bool detail::RestoreStreamFinished(const RestoreStream& stream) noexcept {
  const RestoreStreamState* state = stream.state.get();
  return state != nullptr && state->status == Status::Ok && state->headLoaded &&
         stream.restored == stream.restoredSize;
}

Status RestoreStreamResult(const RestoreStream& stream, std::span<const std::uint8_t> after,
                           RestoreResult* result) noexcept {
  *result = RestoreResult{};
  const RestoreStreamState* state = stream.state.get();
  if (state == nullptr) return Status::PlanMismatch;
  if (state->status != Status::Ok) return state->status;
  if (!Complete(stream)) return Status::DataIncomplete;
  // The words end with the one that holds the last code's last bit; a
  // container that needs no word (no bytes, or a leaf root) is its head.
  const uint64_t words = CodeWordBytes * ((state->windowBit + CodeWordBits - 1) / CodeWordBits);
  const uint64_t containerBytes = state->headBytes + (state->tables ? state->spentBytes + words : 0);
  uint64_t checkBytes = 0;
  if (state->hash) {
    const Status checked = CheckAfter(after.data(), after.size(), static_cast<uint32_t>(stream.restoredSize),
                                      containerBytes, HashValue(*state->hash), &checkBytes);
    if (checked != Status::Ok) return checked;
  }
  *result = RestoreResult{containerBytes, checkBytes};
  return Status::Ok;
}

}  // namespace bryllo
