// The restore of a container that arrives in pieces: the head (header and
// tree entries) gathered and checked by the container reader as a block of
// its own, then the code words gathered into a window, which the fast
// decoder's threads decode whenever it is full and at the end of each piece.
//
// Invariant: the state holds at most the head and one window of words, and
// the window always starts at or before the next code, at a multiple of
// every code length's common divisor times 32 bits, so the memory stays
// fixed however long the container is, every code is decoded from the very
// bits Restore would decode it from, and the decoder's guesses fall where
// true codes can start.
#include <algorithm>
#include <cstring>
#include <memory>

#include "bryllo/bryllo.h"
#include "library/decode/decoders.h"
#include "library/decode/decoding.h"
#include "library/format/check.h"
#include "library/format/container.h"
#include "library/guarded.h"
#include "library/known.h"
#include "library/restore_stream.h"
#include "library/sink.h"
#include "platform/workers.h"

namespace bryllo {

using namespace detail;

namespace {
constexpr uint64_t MaxHeadBytes = HeaderBytes + uint64_t{EntryBytes} * MaxNodeCount;
// The window: a few of the decoder's chunks for each thread, so that every
// thread finds chunks to decode, and at least a MiB. A code is at most
// MaxNodeCount - 1 bits long (the depth of a tree of that many entries), far
// less than a window, so a full window always yields a code.
constexpr uint64_t ChunksPerThread = 4;
constexpr uint64_t MinWindowBytes = uint64_t{1} << 20;
constexpr uint64_t OutputBytes = uint64_t{1} << 16;
static_assert((MaxNodeCount + 31) / 8 < MinWindowBytes);
}  // namespace

struct RestoreStreamState {
  Sink sink;
  // The caller's sink, through the hash when there is one. Each piece of
  // the restored bytes (a window's decode, a leaf root's bytes) begins
  // where the bytes restored so far end, and so does its base.
  Destination destination;
  int threads = 1;
  Status status = Status::Ok;  // Ok until the stream ends or is refused
  uint8_t head[MaxHeadBytes];
  uint64_t headBytes = 0;      // bytes of the head gathered so far
  uint64_t headNeeded = HeaderBytes;  // the head's length, once the header shows it
  bool headLoaded = false;
  LoadedContainer table;
  DecodeTablesPtr tables;      // null for a leaf root or no bytes at all
  std::unique_ptr<uint8_t[]> window;
  uint64_t windowSize = 0;
  uint64_t windowBytes = 0;
  uint64_t windowBit = 0;      // the next code's first bit, counted from window[0]
  uint64_t spentBytes = 0;     // words dropped from the front of the window so far
  CheckHashPtr hash;           // with a check: of every byte handed over
  uint8_t output[OutputBytes];
};

void StateRelease::operator()(RestoreStreamState* state) const noexcept { delete state; }

namespace {

// Format note: a leaf root (an input of one byte value) reads no word, so
// its bytes are all known once the tree is.
Status RepeatLeaf(RestoreStream& stream) {
  RestoreStreamState& state = *stream.state;
  memset(state.output, state.table.entries[0].symbol, OutputBytes);
  while (stream.restored < stream.restoredSize) {
    const uint64_t length = std::min(OutputBytes, stream.restoredSize - stream.restored);
    state.destination.base = stream.restored;
    if (!state.destination.Put(0, state.output, length)) return Status::WriteFailed;
    stream.restored += length;
  }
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
  }
  return Status::Ok;
}

// Decodes what the window's whole words hold, then keeps only the words from
// the unit of 32 * lengthStep bits that holds the next code's first bit.
Status DecodeWindow(RestoreStream& stream) {
  RestoreStreamState& state = *stream.state;
  uint64_t decoded = 0;
  state.destination.base = stream.restored;
  const Status status = DecodeWordsFast(*state.tables, state.window.get(), state.windowBytes, &state.windowBit,
                                        stream.restoredSize - stream.restored, state.threads, state.destination,
                                        &decoded);
  stream.restored += decoded;
  if (status != Status::Ok) return status;
  const uint64_t unitBits = CodeWordBits * uint64_t{state.tables->lengthStep};
  const uint64_t spent = state.windowBit / unitBits * unitBits / 8;
  memmove(state.window.get(), state.window.get() + spent, state.windowBytes - spent);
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
    const uint64_t take = std::min<uint64_t>(state.windowSize - state.windowBytes, piece.size());
    memcpy(state.window.get() + state.windowBytes, piece.data(), take);
    state.windowBytes += take;
    piece = piece.subspan(take);
    if (state.windowBytes < state.windowSize) break;
    status = DecodeWindow(stream);
    if (status != Status::Ok) return status;
  }
  // What the piece completed is decoded before the call returns, so the
  // container's end shows as soon as its last word has come, and the bytes
  // after it that the stream took are never more than this piece.
  if (state.tables && !Complete(stream) && state.windowBytes != 0) return DecodeWindow(stream);
  return Status::Ok;
}

// The stream's state, taken whole before the stream is handed over.
Status Begin(RestoreStream& stream, const Sink& sink, const Options& options) {
  std::unique_ptr<RestoreStreamState, StateRelease> state(new RestoreStreamState);
  state->sink = sink;
  state->destination.sink = &state->sink;
  const Options known = Known(options);
  state->threads = known.threads != 0 ? static_cast<int>(std::min<unsigned>(known.threads, MaxThreads)) : UsableCores();
  const uint64_t chunkBytes = ChunkBitsFor(DecodeShape{}, state->threads) / 8;
  state->windowSize = std::max(MinWindowBytes, ChunksPerThread * chunkBytes * static_cast<uint64_t>(state->threads));
  state->window.reset(new uint8_t[state->windowSize]);
  if (known.check) state->hash = MakeCheckHash();
  state->destination.hash = state->hash.get();
  stream.state = std::move(state);
  return Status::Ok;
}

}  // namespace

Status BeginRestoreStream(RestoreStream& stream, const Sink& sink, const Options& options) noexcept {
  stream = RestoreStream{};
  if (sink.write == nullptr) return Status::PlanMismatch;
  return Guarded([&] { return Begin(stream, sink, options); });
}

Status BeginRestoreStream(RestoreStream& stream, const Sink& sink) noexcept {
  return BeginRestoreStream(stream, sink, Options{});
}

Status ContinueRestoreStream(RestoreStream& stream, std::span<const std::uint8_t> piece) noexcept {
  RestoreStreamState* state = stream.state.get();
  if (state == nullptr) return Status::PlanMismatch;
  if (state->status != Status::Ok) return state->status;
  state->status = Guarded([&] { return TakePiece(stream, piece); });
  return state->status;
}

Status EndRestoreStream(RestoreStream& stream) noexcept {
  RestoreStreamState* state = stream.state.get();
  if (state == nullptr) return Status::PlanMismatch;
  if (state->status != Status::Ok) return state->status;
  // A head cut short is refused as Restore refuses a container of just
  // those bytes (LoadContainer cannot accept a head it lacks bytes of); a
  // whole head leaves only the words to run out.
  if (!state->headLoaded) {
    state->status = LoadContainer(state->head, state->headBytes, &state->table);
    return state->status;
  }
  // The words of a window that never filled.
  if (stream.restored < stream.restoredSize && state->tables) {
    state->status = Guarded([&] { return DecodeWindow(stream); });
  }
  if (state->status == Status::Ok && stream.restored < stream.restoredSize) state->status = Status::DataIncomplete;
  return state->status;
}

bool detail::RestoreStreamFinished(const RestoreStream& stream) noexcept {
  const RestoreStreamState* state = stream.state.get();
  return state != nullptr && state->status == Status::Ok && Complete(stream);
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
  result->containerBytes = containerBytes;
  if (state->hash) {
    return CheckAfter(after.data(), after.size(), state->table.recordFollows,
                      static_cast<uint32_t>(stream.restoredSize), containerBytes, HashValue(*state->hash),
                      &result->checkBytes);
  }
  return Status::Ok;
}

}  // namespace bryllo
