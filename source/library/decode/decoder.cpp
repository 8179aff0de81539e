// The fast decoder: the stream decoded once, in chunks taken in stream order
// by up to the given number of threads, each chunk by several cursors side by
// side.
//
// It gives exactly the bytes and the errors of the reference decoder
// (DecodeStream): the same output for a sound stream, DataIncomplete exactly
// when a needed bit lies past the last whole word, never a read past it. On
// DataIncomplete the output holds every byte decoded before the words ran
// out, whatever the thread count and the shape.
//
// A cursor started anywhere falls into step with the true decode at the
// first code start the two share, and from there they agree, as decoding
// from a code start is determined by the bits. So every segment but one
// whose true start is known decodes from a guess, and records the starts of
// its first codes: its lead, where the true decode can meet it. The true
// decode enters a segment at a known code start; it decodes on code by code
// (the segment's prefix) until its position is one of the lead's starts,
// and from there takes the segment's symbols. Past the lead without a meeting, it decodes the
// segment itself (a fallback). Every meeting is an exact position, so the
// output never depends on chance or timing.
//
// A chunk's cursors are met inside the chunk as soon as it is decoded; only
// its entry waits for the chunk before it, in a turn that passes in stream
// order: whichever thread finds the next chunk decoded enters it and gives
// it its place in the output. Its bytes are then copied there by the thread
// that decoded it, or handed to the sink by the one thread that writes, a
// second role that follows the turn in stream order, so pieces reach a sink
// in output order and none after a refusal, and the decoding goes on while
// they are written. A check's hash is fed by that role too, in output order,
// before the owner of a chunk in memory copies it. Each thread has a couple
// of chunk buffers of its own and takes a chunk only into a free one, so
// private memory is fixed, and a chunk once taken is decoded without waiting
// for any other: the turn always comes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "library/decode/chunk_decode.h"
#include "library/decode/decoding.h"
#include "library/decode/handover.h"
#include "library/format/check.h"
#include "library/sink.h"
#include "platform/workers.h"

namespace bryllo::detail {

namespace {

// A leaf as root: the output is one byte value repeated.
Status RepeatSymbol(uint8_t symbol, uint64_t size, Destination* destination) {
  if (destination->InMemory()) {
    memset(destination->memory, symbol, size);
    if (destination->hash != nullptr) HashPiece(*destination->hash, destination->memory, size);
    return Status::Ok;
  }
  const uint64_t pieceBytes = std::min(SinkPieceBytes, size);
  std::unique_ptr<uint8_t[]> piece(new uint8_t[pieceBytes]);
  memset(piece.get(), symbol, pieceBytes);
  for (uint64_t done = 0; done < size; done += pieceBytes)
    if (!destination->Put(done, piece.get(), std::min(pieceBytes, size - done))) return Status::WriteFailed;
  return Status::Ok;
}

// Buffers per thread: one being decoded, one waiting for its place.
constexpr int MaxBuffersPerThread = 2;

// Whether a writing role follows the turn: for a sink, or a hash, which
// take the bytes in output order.
bool HasWritingRole(const Destination& destination) {
  return !destination.InMemory() || destination.hash != nullptr;
}

// Gives a placed chunk's bytes their place; false once the sink refused.
bool PlaceChunk(Decode& job, const ChunkBuffer& buffer) {
  if (buffer.compacted) {
    uint64_t length = 0;
    for (int k = 0; k < buffer.trueSegments; ++k) length += buffer.segment[k].trueLength;
    return job.destination->Put(buffer.outputAt, buffer.segment[0].trueBegin, length);
  }
  uint64_t place = buffer.outputAt;
  for (int k = 0; k < buffer.trueSegments; ++k) {
    const Segment& s = buffer.segment[k];
    if (!job.destination->Put(place, s.trueBegin, s.trueLength)) return false;
    place += s.trueLength;
  }
  return true;
}

// Feeds a placed chunk's true bytes to the hash, in memory, where its owner
// copies them.
void HashChunk(Decode& job, const ChunkBuffer& buffer) {
  for (int k = 0; k < buffer.trueSegments; ++k)
    HashPiece(*job.destination->hash, buffer.segment[k].trueBegin, static_cast<size_t>(buffer.segment[k].trueLength));
}

// Resolves every chunk that is decoded and next in stream order, on
// whichever thread gets there: the turn passes without waking the thread
// that decoded a chunk. One thread resolves at a time; one that finds the
// role taken leaves, and the holder looks again after giving it up, so no
// decoded chunk is left waiting. A thread marks its chunk decoded and then
// asks for the role, the holder gives the role up and then looks at the
// marks: in one total order (seq_cst) one of the two sees the other.
void ResolveReady(Decode& job) {
  for (;;) {
    if (job.resolving.exchange(true, std::memory_order_seq_cst)) return;
    uint64_t next = job.resolved.Load(std::memory_order_relaxed);
    const auto ready = [&job](uint64_t chunk) {
      return chunk < job.chunks && job.decoded[chunk].load(std::memory_order_seq_cst) != nullptr;
    };
    while (ready(next)) {
      ChunkBuffer* buffer = job.decoded[next].load(std::memory_order_relaxed);
      ResolveChunk(job, buffer);
      // In memory the owner copies its chunk; a sink's pieces wait for the
      // writing role.
      if (!HasWritingRole(*job.destination)) buffer->gate.SetFree();
      job.resolved.Advance(++next);
    }
    job.resolving.store(false, std::memory_order_seq_cst);
    if (!ready(next)) return;
  }
}

// Hands every resolved chunk to the sink (in memory: to the hash alone) in
// stream order, on whichever
// thread gets there, with the same hand-over of the role as ResolveReady:
// the resolver advances the turn and then asks for the role, the holder
// gives it up and then looks at the turn. The holder writes while the
// other threads decode on, and stops handing over at the first refusal.
void WriteReady(Decode& job) {
  if (!HasWritingRole(*job.destination)) return;
  for (;;) {
    if (job.writing.exchange(true, std::memory_order_seq_cst)) return;
    uint64_t next = job.written;
    while (next < job.resolved.Load(std::memory_order_seq_cst)) {
      ChunkBuffer* buffer = job.decoded[next].load(std::memory_order_relaxed);
      if (buffer->placed && job.destination->InMemory()) HashChunk(job, *buffer);
      else if (buffer->placed && !PlaceChunk(job, *buffer)) job.stop.store(true, std::memory_order_relaxed);
      job.written = ++next;
      buffer->gate.SetFree();
    }
    job.writing.store(false, std::memory_order_seq_cst);
    if (next >= job.resolved.Load(std::memory_order_seq_cst)) return;
  }
}

// One thread's work: chunks in stream order, each into a free buffer of its
// own. A decoded chunk waits in its buffer for its place while the thread
// decodes the next; the thread waits only when all its buffers wait.
void DecodeChunks(void* context, int task) {
  Decode& job = *static_cast<Decode*>(context);
  const int buffers = job.buffersPerThread;
  ChunkBuffer* own = job.buffer.get() + static_cast<ptrdiff_t>(task) * buffers;
  int first = 0;  // the oldest of the buffers in use
  int count = 0;
  const auto placeOldest = [&] {
    ChunkBuffer& buffer = own[first];
    buffer.gate.WaitFree();
    if (job.destination->InMemory() && buffer.placed) PlaceChunk(job, buffer);
    first = (first + 1) % buffers;
    --count;
  };
  for (;;) {
    while (count > 0 && own[first].gate.IsFree()) placeOldest();
    if (count == buffers) {
      placeOldest();
      continue;
    }
    const uint64_t chunk = job.nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= job.chunks) break;
    ChunkBuffer& buffer = own[(first + count) % buffers];
    buffer.gate.Take();
    if (!job.stop.load(std::memory_order_relaxed)) DecodeChunk(job, chunk, &buffer);
    ++count;
    job.decoded[chunk].store(&buffer, std::memory_order_seq_cst);
    ResolveReady(job);
    WriteReady(job);
  }
  while (count > 0) placeOldest();
}

// The whole words of the stream that a decode can need when no code is
// longer than `longestCode` bits: uncompressedSize codes at most. Bits after
// them are never read, so trailing bytes cost no time.
uint64_t StreamBytesFor(const LoadedContainer& table, uint64_t longestCode) {
  const uint64_t wholeWords = CodeWordBytes * (table.wordBytes / CodeWordBytes);
  const uint64_t neededBits = uint64_t{table.uncompressedSize} * longestCode;
  return std::min(wholeWords, CodeWordBytes * ((neededBits + CodeWordBits - 1) / CodeWordBits));
}

// Below this many bits a segment is not worth a cursor of its own, unless
// the shape asks for smaller ones.
constexpr uint64_t MinSegmentBits = 4096;
// Bounds on a shape, which keep every size below in range.
constexpr uint32_t MaxLeadCodes = 1u << 16;
static_assert(uint64_t{PrefixCodesPerLeadCode} * MaxLeadCodes + PrefixSlackCodes <= UINT32_MAX,
              "the prefix room of the largest lead fits its count");
constexpr uint64_t MaxSegmentBits = uint64_t{1} << 32;

// What DecodeFrom makes of a shape on up to `threads` threads.
struct Layout {
  int cursors;
  uint32_t leadCodes;
  uint32_t prefixRoom;
  uint64_t segmentBits;
  int buffersPerThread;
};

// One thread places each chunk as soon as it is decoded: one buffer is all
// it needs. Several keep one buffer being decoded and one waiting for its
// place. A buffer holds its chunk's stream bits in bytes, a lead per
// cursor and the prefix rooms; the segments shrink until every thread's
// buffers fit BufferMemoryBytes, down to MinSegmentBits, which only a lead
// of tens of thousands of codes on dozens of threads reaches.
Layout LayoutFor(const DecodeShape& shape, int threads, unsigned align) {
  Layout layout;
  layout.cursors = std::clamp(shape.cursors, 1, MaxCursors);
  layout.leadCodes = std::clamp(shape.leadCodes, 1u, MaxLeadCodes);
  layout.prefixRoom = PrefixRoomFor(layout.leadCodes);
  layout.buffersPerThread = threads <= 1 ? 1 : MaxBuffersPerThread;
  const uint64_t cursors = static_cast<uint64_t>(layout.cursors);
  const uint64_t buffers = static_cast<uint64_t>(layout.buffersPerThread) * static_cast<uint64_t>(std::max(threads, 1));
  const uint64_t fixedBytes = uint64_t{layout.prefixRoom} * (cursors + 2) + SegmentGapBytes * cursors + 2 * align +
                              sizeof(uint64_t) * layout.leadCodes * cursors;
  const uint64_t bufferBytes = BufferMemoryBytes / buffers;
  const uint64_t fitting = bufferBytes > fixedBytes ? (bufferBytes - fixedBytes) / cursors : 0;
  layout.segmentBits = std::min(std::clamp<uint64_t>(shape.segmentBits, 1, MaxSegmentBits),
                                std::max(fitting, MinSegmentBits));
  return layout;
}

// The threads a decode asks for, before the chunks of its stream count.
int ThreadsAskedFor(int threads) { return std::clamp(threads, 1, MaxThreads); }

}  // namespace

uint64_t ChunkBitsFor(const DecodeShape& shape, int threads) {
  const Layout layout = LayoutFor(shape, ThreadsAskedFor(threads), 1);
  return layout.segmentBits * static_cast<uint64_t>(layout.cursors);
}

namespace {

// The decode of up to `size` bytes from the code start `startBit` of the
// stream bits stream[0 .. streamBits / 8), into `destination`; `end` gets
// the true decode's end: its next code start, the bytes before it, and
// whether a code ran past the bits.
void DecodeFrom(const DecodeTables& tables, const uint8_t* stream, uint64_t streamBits, uint64_t startBit,
                uint64_t size, int threads, const DecodeShape& shape, Destination* destination, Frontier* end) {
  Decode job;
  job.tables = &tables;
  job.stream = stream;
  job.streamBits = streamBits;
  job.fastLimit = job.streamBits >= FastTailBits ? job.streamBits - FastTailBits : 0;
  job.size = size;
  job.destination = destination;
  job.frontier.bit = startBit;
  job.align = shape.alignGuesses ? tables.lengthStep : 1;
  // The layout is made for the threads asked for, and so bounds the fewer
  // that a short stream's chunks may leave.
  const Layout layout = LayoutFor(shape, ThreadsAskedFor(threads), job.align);
  job.cursors = layout.cursors;
  job.leadCodes = layout.leadCodes;
  job.prefixRoom = layout.prefixRoom;
  job.chunkBits = layout.segmentBits * static_cast<uint64_t>(job.cursors);
  job.chunks = std::max<uint64_t>(1, (job.streamBits + job.chunkBits - 1) / job.chunkBits);
  job.minSegmentBits = std::min(layout.segmentBits, MinSegmentBits);
  const int threadCount =
      static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(ThreadsAskedFor(threads)), job.chunks));
  job.buffersPerThread = threadCount == 1 ? 1 : layout.buffersPerThread;
  // Every buffer is taken here, so no worker allocates; a buffer's pages are
  // touched only as far as its chunks' symbols fill them.
  const uint64_t chunkSpan = job.ChunkStart(1) - job.ChunkStart(0) + job.align;
  const uint64_t bufferBytes = uint64_t{job.prefixRoom} * (job.cursors + 1) + SegmentGapBytes * job.cursors + chunkSpan;
  const uint64_t leadStarts = uint64_t{job.leadCodes} * job.cursors;
  const int buffers = job.buffersPerThread * threadCount;
  const uint64_t bufferMemory =
      static_cast<uint64_t>(buffers) * (bufferBytes + sizeof(uint64_t) * leadStarts + job.prefixRoom);
  job.buffer.reset(new ChunkBuffer[buffers]);
  for (int k = 0; k < buffers; ++k) {
    job.buffer[k].bytes.reset(new uint8_t[bufferBytes]);
    job.buffer[k].leads.reset(new uint64_t[leadStarts]);
    job.buffer[k].prefix.reset(new uint8_t[job.prefixRoom]);
  }
  job.decoded.reset(new std::atomic<ChunkBuffer*>[job.chunks]);
  for (uint64_t c = 0; c < job.chunks; ++c) job.decoded[c].store(nullptr, std::memory_order_relaxed);
  RunParallel(threadCount, DecodeChunks, &job);
  if (shape.counts != nullptr) {
    shape.counts->meetings = job.meetings.load(std::memory_order_relaxed);
    shape.counts->fallbacks = job.fallbacks.load(std::memory_order_relaxed);
    shape.counts->fullPrefixes = job.fullPrefixes.load(std::memory_order_relaxed);
    shape.counts->streamBits = job.streamBits;
    shape.counts->furthestFastBit = job.furthestFastBit.load(std::memory_order_relaxed);
    shape.counts->bufferMemory = bufferMemory;
  }
  *end = job.frontier;
}

}  // namespace

Status DecodeStreamFast(const LoadedContainer& table, Destination& destination, int threads,
                        const DecodeShape& shape, uint64_t* endBit) {
  const uint64_t size = table.uncompressedSize;
  if (endBit != nullptr) *endBit = 0;
  if (shape.counts != nullptr) *shape.counts = DecodeCounts{};
  if (size == 0) return Status::Ok;
  if (table.entries[0].isLeaf != 0) return RepeatSymbol(table.entries[0].symbol, size, &destination);
  auto tables = std::make_unique<DecodeTables>();
  BuildDecodeTables(table, tables.get());
  Frontier end;
  DecodeFrom(*tables, table.words, 8 * StreamBytesFor(table, tables->longest), 0, size, threads, shape,
             &destination, &end);
  if (destination.Refused()) return Status::WriteFailed;
  if (end.outputAt < size) return Status::DataIncomplete;
  if (endBit != nullptr) *endBit = end.bit;
  return Status::Ok;
}
Status DecodeWordsFast(const DecodeTables& tables, const uint8_t* words, uint64_t bytes, uint64_t* bit,
                       uint64_t wanted, int threads, Destination& destination, uint64_t* decoded,
                       const DecodeShape& shape) {
  Frontier end;
  *decoded = 0;
  if (wanted == 0) return Status::Ok;
  DecodeFrom(tables, words, 8 * (bytes / CodeWordBytes * CodeWordBytes), *bit, wanted, threads, shape, &destination,
             &end);
  *bit = end.bit;
  *decoded = end.outputAt;
  return destination.Refused() ? Status::WriteFailed : Status::Ok;
}

}  // namespace bryllo::detail
