// PackCodesInChunks: PackCodes on one thread per chunk, each chunk two
// lanes side by side, into the caller's memory or its sink. Every byte of
// the words has exactly one writer, so the result is PackCodes' words
// whatever the thread count, and into a sink no byte goes over twice.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "library/bitbuffer.h"
#include "library/encode/coder.h"
#include "library/encode/packing.h"
#include "library/sink.h"
#include "platform/workers.h"

namespace bryllo::detail {

// ---- Lanes and threads ----------------------------------------------------------
//
// Each chunk of the input is two lanes, packed side by side by one thread.
// A lane knows its first stream bit from the counts of the lanes before it,
// so it writes its own bytes of the word buffer. The byte where two lanes
// meet holds bits of both: the first lane writes it, with its last piece,
// taking the second lane's bits of it (its head), which are known from the
// counts before any lane is packed. So every byte has one writer, and with a
// sink no byte goes over on its own.

namespace {
// Each lane ends with this many codes packed into a private buffer, so the
// lane's stores into the shared word buffer stop at least 8 bytes before
// its last byte: every code has at least one bit, so the tail holds at least
// 64 bits, and a store reaches 8 bytes past the current byte.
constexpr uint64_t TailCodes = 64;
// A lane also needs codes enough to complete its shared first byte before
// the tail begins.
constexpr uint64_t MinLaneCodes = 2 * TailCodes;
constexpr size_t TailBufferBytes = (TailCodes * MaxCodeLength + 7) / 8 + 16;

// A lane's own bytes. In memory every lane writes the caller's words in
// place (start = words, at = 0), so it has nothing to hand over. With a
// sink each lane packs into a private buffer, whose `start` stands for
// stream byte `at`, and hands over its complete bytes piece by piece.
struct LaneBuffer {
  uint8_t* start;
  uint64_t at;
};

// A piece of SinkPieceBytes input bytes packs into at most MaxCodeLength bits
// a byte, plus the tail, the lane's first or last byte, the last word's
// padding and the 8-byte store.
constexpr size_t LaneBufferBytes = SinkPieceBytes * ((MaxCodeLength + 7) / 8) + TailBufferBytes + 16;

// The codes of a lane up to the end of its first stream byte: that byte,
// with zeros below the lane's first bit, and the bits past it.
struct LaneHead {
  uint8_t byte;
  uint32_t codes;     // the codes that reach into that byte
  uint64_t rest;      // their bits past it
  uint32_t restBits;  // how many they are
};

struct PackJob {
  const uint8_t* input;
  const ChunkCounts* chunks;
  const CodeTable* table;
  // Every hand-over (a lane's piece, the words of an input too small for
  // lanes) goes through it; after a refusal the lanes stop packing.
  Destination* destination;
  std::unique_ptr<uint8_t[]> buffers;  // with a sink, LaneBufferBytes per lane
  uint64_t startBit[MaxLanes + 1];
  LaneHead head[MaxLanes];
  LaneBuffer buffer[MaxLanes];
  std::atomic<int> nextChunk{0};  // the next chunk a thread claims

  // Hands the complete bytes of lane j's buffer over and starts the buffer
  // again; the pending bits stay in the accumulator. In memory they are in
  // place already.
  void Emit(int j, Lane& lane) {
    if (destination->InMemory()) return;
    LaneBuffer& b = buffer[j];
    const size_t complete = static_cast<size_t>(lane.out - b.start);
    destination->Put(b.at, b.start, complete);
    b.at += complete;
    lane.out = b.start;
  }
};

LaneHead HeadOf(const CodeTable& table, const uint8_t* input, uint64_t startBit) {
  uint64_t accumulator = 0;
  uint32_t bits = startBit & 7;
  uint32_t i = 0;
  while (bits < 8) {
    accumulator |= table.code[input[i]] << bits;
    bits += table.length[input[i]];
    ++i;
  }
  return {static_cast<uint8_t>(accumulator), i, accumulator >> 8, bits - 8};
}

// Lane j positioned past its first stream byte, its body ending where its
// tail begins. That byte is written by the lane before, which holds the
// rest of its bits; lane 0 has none before it and writes its own.
Lane StartLane(PackJob* job, int j) {
  const uint8_t* input = job->input + job->chunks->begin[j];
  const uint64_t length = job->chunks->begin[j + 1] - job->chunks->begin[j];
  const LaneHead& head = job->head[j];
  const uint64_t own = j == 0 ? 0 : (job->startBit[j] >> 3) + 1;
  LaneBuffer& buffer = job->buffer[j];
  buffer = job->destination->InMemory()
               ? LaneBuffer{job->destination->memory, 0}
               : LaneBuffer{job->buffers.get() + LaneBufferBytes * static_cast<size_t>(j), own};
  uint8_t* out = buffer.start + (own - buffer.at);
  if (j == 0) *out++ = head.byte;
  Lane lane{input + head.codes, input + length - TailCodes, out, head.rest, head.restBits};
  FlushLane(lane);
  return lane;
}

// Packs the tail of lane j into a private buffer and copies its complete
// bytes after the body, then the byte it shares with the next lane, whose
// bits of that byte are the next lane's head; the last lane instead
// completes the last word. With a sink they go over with the last piece.
void FinishLane(PackJob* job, int j, Lane lane) {
  uint8_t* out = lane.out;
  uint8_t tail[TailBufferBytes];
  lane.out = tail;
  lane.end = lane.in + TailCodes;
  PackLaneCodeByCode(*job->table, lane);
  const size_t complete = static_cast<size_t>(lane.out - tail);
  memcpy(out, tail, complete);
  out += complete;
  const uint8_t pending = lane.bits != 0 ? static_cast<uint8_t>(lane.accumulator) : 0;
  if (j + 1 == 2 * job->chunks->chunks) {
    // The final partial byte and zeros up to the end of the last word.
    const LaneBuffer& buffer = job->buffer[j];
    const uint64_t wordEnd = (job->startBit[j + 1] + CodeWordBits - 1) / CodeWordBits * CodeWordBytes;
    if (lane.bits != 0) *out++ = pending;
    while (buffer.at + static_cast<uint64_t>(out - buffer.start) < wordEnd) *out++ = 0;
  } else {
    *out++ = pending | job->head[j + 1].byte;
  }
  lane.out = out;
  job->Emit(j, lane);
}

// With a sink: packs the bodies of two lanes side by side a piece at a time,
// handing each piece's complete bytes over before the next, until both end
// or the sink refuses one.
void PackTwoToSink(PackJob* job, int j, Lane& first, Lane& second) {
  const uint8_t* firstEnd = first.end;
  const uint8_t* secondEnd = second.end;
  while ((first.in != firstEnd || second.in != secondEnd) && !job->destination->Refused()) {
    first.end = first.in + std::min<uint64_t>(SinkPieceBytes, static_cast<uint64_t>(firstEnd - first.in));
    second.end = second.in + std::min<uint64_t>(SinkPieceBytes, static_cast<uint64_t>(secondEnd - second.in));
    PackAllTwo(*job->table, first, second);
    job->Emit(j, first);
    job->Emit(j + 1, second);
  }
}

static_assert(LanesPerChunk == 2, "a chunk's thread packs its lanes as a pair");
void PackChunk(void* context, int k) {
  auto* job = static_cast<PackJob*>(context);
  const int j = LanesPerChunk * k;
  Lane first = StartLane(job, j);
  Lane second = StartLane(job, j + 1);
  if (job->destination->InMemory()) {
    PackAllTwo(*job->table, first, second);
  } else {
    PackTwoToSink(job, j, first, second);
    if (job->destination->Refused()) return;
  }
  FinishLane(job, j, first);
  FinishLane(job, j + 1, second);
}

// One thread's share when there are fewer threads than chunks: chunks
// claimed one at a time until none is left.
void PackClaimedChunks(void* context, int) {
  auto* job = static_cast<PackJob*>(context);
  for (;;) {
    const int k = job->nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (k >= job->chunks->chunks) return;
    PackChunk(context, k);
  }
}

// The stream bits of lane j: its counts times the code lengths.
uint64_t LaneBits(const CodeTable& table, const ChunkCounts& chunks, int j) {
  uint64_t bits = 0;
  for (int s = 0; s < SymbolCount; ++s) bits += uint64_t{chunks.counts[j][s]} * table.length[s];
  return bits;
}
}  // namespace

uint64_t PackedWordCount(const NodeTable& nodes, const ChunkCounts& chunks, const uint32_t symbolIndex[SymbolCount]) {
  const CodeTable table = LoadCodes(nodes, symbolIndex);
  uint64_t bits = 0;
  for (int j = 0; j < LanesPerChunk * chunks.chunks; ++j) bits += LaneBits(table, chunks, j);
  return (bits + CodeWordBits - 1) / CodeWordBits;
}

Status PackCodesInChunks(const NodeTable& nodes, const uint8_t* input, const ChunkCounts& chunks,
                         const uint32_t symbolIndex[SymbolCount], Destination& words, uint64_t* wordCount,
                         uint64_t pairTableMinBytes, int threads) {
  const int lanes = LanesPerChunk * chunks.chunks;
  const uint64_t length = chunks.begin[lanes];
  CodeTable table = LoadCodes(nodes, symbolIndex);
  auto owned = std::make_unique<PackJob>();
  PackJob& job = *owned;
  job.input = input;
  job.chunks = &chunks;
  job.table = &table;
  job.destination = &words;
  // Every lane's first bit is the sum of the code bits of the lanes before.
  job.startBit[0] = 0;
  bool lanesLargeEnough = table.longest > 0;
  for (int j = 0; j < lanes; ++j) {
    job.startBit[j + 1] = job.startBit[j] + LaneBits(table, chunks, j);
    if (chunks.begin[j + 1] - chunks.begin[j] < MinLaneCodes) lanesLargeEnough = false;
  }
  // One value or an empty input has no bits; tiny lanes cannot be split.
  // The single-lane packer needs headroom past the words, which the caller's
  // buffer does not have: it packs into a buffer of its own.
  if (!lanesLargeEnough) {
    uint64_t count = 0;
    std::vector<uint8_t> packed;
    if (job.startBit[lanes] != 0) {
      packed.resize(WordBufferSize(length));
      count = PackCodes(nodes, input, length, symbolIndex, packed.data(), pairTableMinBytes);
    }
    if (wordCount != nullptr) *wordCount = count;
    return words.Put(0, packed.data(), CodeWordBytes * count) ? Status::Ok : Status::WriteFailed;
  }

  // Each lane's first byte, which the lane before it completes.
  for (int j = 0; j < lanes; ++j) job.head[j] = HeadOf(table, input + chunks.begin[j], job.startBit[j]);
  // Buffers of their own for the lanes, with a sink. Their pages are touched
  // only as far as a piece fills them.
  if (!words.InMemory()) job.buffers.reset(new uint8_t[LaneBufferBytes * static_cast<size_t>(lanes)]);
  PairTable pairs;
  pairs.Attach(&table, input, length, pairTableMinBytes);
  if (threads <= 0 || threads >= chunks.chunks) {
    RunParallel(chunks.chunks, PackChunk, &job);
  } else {
    RunParallel(threads, PackClaimedChunks, &job);
  }
  if (wordCount != nullptr) *wordCount = (job.startBit[lanes] + CodeWordBits - 1) / CodeWordBits;
  return words.Refused() ? Status::WriteFailed : Status::Ok;
}

}  // namespace bryllo::detail
