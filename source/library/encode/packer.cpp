// The bit packer: turns the input bytes into the container's stream of
// little-endian 32-bit words, each code entering from its root-side branch.
//
// PackCodes is the fast path; PackCodesBitByBit is the straightforward form,
// kept as the oracle that the fast path must match byte for byte;
// PackCodesInChunks is PackCodes on one thread per chunk. The packing for a
// sink that takes its pieces in order is packer_ordered.cpp's. The fast
// loops are built twice from one source, once for BMI2, and a processor
// that has BMI2 runs that copy.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/bitbuffer.h"
#include "library/encode/coder.h"
#include "library/encode/packing.h"
#include "library/sink.h"
#include "platform/workers.h"

namespace bryllo::detail {

namespace {
void StoreWord(uint8_t* at, CodeWord word) { memcpy(at, &word, sizeof word); }
void StoreDouble(uint8_t* at, uint64_t words) { memcpy(at, &words, sizeof words); }
}  // namespace

CodeTable LoadCodes(const NodeTable& nodes, const uint32_t symbolIndex[SymbolCount]) {
  CodeTable table{};
  for (int s = 0; s < SymbolCount; ++s) {
    const NodeRecord& leaf = nodes[static_cast<int>(symbolIndex[s] % NodeSlots)];
    if (leaf.weight == 0) continue;
    table.code[s] = leaf.code;
    table.length[s] = leaf.codeLength;
    if (leaf.codeLength > table.longest) table.longest = leaf.codeLength;
  }
#if defined(BRYLLO_PACK_BMI2)
  table.bmi2 = __builtin_cpu_supports("bmi2");
#endif
  return table;
}

uint64_t PackCodesBitByBit(const NodeTable& table, const uint8_t* input, uint64_t length,
                           const uint32_t symbolIndex[SymbolCount], uint8_t* words) {
  CodeWord accumulator = 0;
  uint32_t bits = 0;
  uint64_t count = 0;
  for (uint64_t i = 0; i < length; ++i) {
    const NodeRecord& leaf = table[static_cast<int>(symbolIndex[input[i]])];
    uint64_t code = leaf.code;
    for (uint32_t n = 0; n < leaf.codeLength; ++n) {
      accumulator |= static_cast<uint32_t>(code & 1);
      code >>= 1;
      accumulator = (accumulator >> 1) | (accumulator << (CodeWordBits - 1));  // rotate right by one
      if (++bits == CodeWordBits) {
        StoreWord(words + CodeWordBytes * count++, accumulator);
        accumulator = 0;
        bits = 0;
      }
    }
  }
  if (bits != 0) StoreWord(words + CodeWordBytes * count++, accumulator >> (CodeWordBits - bits));
  return count;
}

namespace {
// The stream is an LSB-first bit stream in bytes: stream bit k is bit k mod 8
// of byte k / 8, which is exactly bit k mod 32 of the little-endian word
// k / 32. So the fast path flushes whole bytes, leaving fewer than 8 bits
// pending, and each flush has room for ConsumableBits new bits: a group of
// codes whose lengths add up to at most ConsumableBits goes in without
// passing bit 63.
//
// Each flush stores 8 bytes and advances by the complete bytes. The store
// reaches at most 8 bytes past the stream's last byte; the word buffer's
// headroom holds them, and every byte past the pending bits is zero.
constexpr uint32_t FlushRoom = ConsumableBits;
static_assert(WordBufferHeadroom >= 8, "the last 8-byte store must stay in the word buffer");
static_assert(MaxCodeLength <= FlushRoom, "one code must always fit a flush");

// Everything the loops call is inlined into them ([[gnu::always_inline]]),
// so that the loops' copy built for BMI2 shifts with BMI2 throughout.
//
// The tables a loop reads, copied out of the CodeTable into the loop's own
// variables: a store of bytes may alias anything, so the pointers of the
// table itself would be loaded again after every flush.
struct Lookup {
  const CodeTable* table;
  const uint64_t* pairs;
  const uint8_t* pairLengths;
};

[[gnu::always_inline]] inline void Flush(Lane& lane) {
  StoreDouble(lane.out, lane.accumulator);
  lane.out += lane.bits >> 3;
  lane.accumulator >>= lane.bits & ~7u;  // at most FlushRoom + 7 bits, so the shift is below 64
  lane.bits &= 7;
}

// One flush of PerFlush codes. Requires PerFlush * longest <= FlushRoom.
template <int PerFlush>
struct CodeGroup {
  static constexpr uint64_t Bytes = PerFlush;
  [[gnu::always_inline]] static void Pack(const Lookup& lookup, Lane& lane) {
    for (int k = 0; k < PerFlush; ++k) {
      const uint8_t symbol = lane.in[k];
      lane.accumulator |= lookup.table->code[symbol] << lane.bits;
      lane.bits += lookup.table->length[symbol];
    }
    lane.in += PerFlush;
    Flush(lane);
  }
};

// ---- Two bytes per lookup ----------------------------------------------------
//
// For a large input the codes of every pair of byte values are joined up
// front: entry b0 | b1 << 8 of `codes` holds code(b0) | code(b1) <<
// length(b0), and the same entry of `lengths` their joined length, so a
// little-endian load of two input bytes finds both codes in one lookup. A
// joined code of at most 2 * PairLongest bits fits a flush. The table takes 512 KiB and 65536
// joins, which pay only over many bytes.
constexpr uint32_t PairLongest = 28;
static_assert(2 * PairLongest <= FlushRoom, "a joined pair must fit one flush");
constexpr uint32_t PairEntries = 1u << 16;
static_assert(PairEntries == uint32_t{SymbolCount} * SymbolCount, "every two byte values have their entry");

// One flush of Codes codes: Codes / 2 joined pairs, then one code on its own
// when Codes is odd. Requires table.pairs. Unchecked, it requires Codes *
// longest <= FlushRoom. Checked, it first adds up the group's lengths, which
// waits on no earlier group, and only a group that would pass the room goes
// in a flush per pair (a pair is at most 2 * PairLongest <= FlushRoom bits):
// on a code whose longest codes are rare, most groups hold more codes than
// the longest allows.
template <int Codes, bool Checked>
struct PairGroup {
  static constexpr uint64_t Bytes = Codes;
  static constexpr int Pairs = Codes / 2;
  static constexpr int Parts = Pairs + Codes % 2;
  static_assert(Pairs >= 1, "a group is one or more pairs and at most one code more");
  [[gnu::always_inline]] static void Pack(const Lookup& lookup, Lane& lane) {
    uint32_t index[Parts];
    uint32_t length[Parts];
    for (int k = 0; k < Pairs; ++k) {
      uint16_t two;
      memcpy(&two, lane.in + 2 * k, sizeof two);
      index[k] = two;
      length[k] = lookup.pairLengths[two];
    }
    if constexpr (Parts > Pairs) {
      index[Pairs] = lane.in[Codes - 1];
      length[Pairs] = lookup.table->length[index[Pairs]];
    }
    lane.in += Codes;
    const auto codeOf = [&](int k) { return k < Pairs ? lookup.pairs[index[k]] : lookup.table->code[index[k]]; };
    if constexpr (Checked) {
      uint32_t total = 0;
      for (int k = 0; k < Parts; ++k) total += length[k];
      if (total > FlushRoom) [[unlikely]] {
        for (int k = 0; k < Parts; ++k) {
          lane.accumulator |= codeOf(k) << lane.bits;
          lane.bits += length[k];
          Flush(lane);
        }
        return;
      }
    }
    for (int k = 0; k < Parts; ++k) {
      lane.accumulator |= codeOf(k) << lane.bits;
      lane.bits += length[k];
    }
    Flush(lane);
  }
};

// Packs the lane to its end: whole groups, then code by code.
template <class Group>
[[gnu::always_inline]] inline void PackLaneInline(const Lookup& lookup, Lane& lane) {
  Lane local = lane;
  const uint8_t* groupsEnd = local.in + static_cast<uint64_t>(local.end - local.in) / Group::Bytes * Group::Bytes;
  while (local.in != groupsEnd) Group::Pack(lookup, local);
  while (local.in != local.end) CodeGroup<1>::Pack(lookup, local);
  lane = local;
}

// Packs two lanes to their ends, a group of one and a group of the other in
// turn: the two carry no dependence on each other, so the processor overlaps
// them, where one lane alone waits on each shift of its accumulator. The
// rounds that both lanes have groups for are counted up front, so the loop
// keeps one bound in a register.
template <class Group>
[[gnu::always_inline]] inline void PackTwoLanesInline(const Lookup& lookup, Lane& first, Lane& second) {
  Lane a = first;
  Lane b = second;
  const uint64_t rounds = std::min(a.end - a.in, b.end - b.in) / Group::Bytes;
  const uint8_t* roundsEnd = a.in + rounds * Group::Bytes;
  while (a.in != roundsEnd) {
    Group::Pack(lookup, a);
    Group::Pack(lookup, b);
  }
  PackLaneInline<Group>(lookup, a);
  PackLaneInline<Group>(lookup, b);
  first = a;
  second = b;
}

template <class Group>
void PackLane(const CodeTable& table, Lane& lane) {
  PackLaneInline<Group>({&table, table.pairs, table.pairLengths}, lane);
}

template <class Group>
void PackTwoLanes(const CodeTable& table, Lane& first, Lane& second) {
  PackTwoLanesInline<Group>({&table, table.pairs, table.pairLengths}, first, second);
}

// The same loops with BMI2's shifts, which take their count from any
// register and leave the flags alone: fewer instructions for every code.
// Only a processor that has BMI2 runs them (CodeTable::bmi2).
#if defined(BRYLLO_PACK_BMI2)
template <class Group>
[[gnu::target("bmi2")]] void PackLaneBmi2(const CodeTable& table, Lane& lane) {
  PackLaneInline<Group>({&table, table.pairs, table.pairLengths}, lane);
}

template <class Group>
[[gnu::target("bmi2")]] void PackTwoLanesBmi2(const CodeTable& table, Lane& first, Lane& second) {
  PackTwoLanesInline<Group>({&table, table.pairs, table.pairLengths}, first, second);
}
#endif

// Calls visit(std::integral_constant<int, n>{}) for the one of the values
// that equals n, or for the first, the narrowest, when none does.
template <int First, int... Rest, class Visit>
void WithOneOf(int n, std::integer_sequence<int, First, Rest...>, Visit&& visit) {
  const bool found = ((n == Rest && (visit(std::integral_constant<int, Rest>{}), true)) || ...);
  if (!found) visit(std::integral_constant<int, First>{});
}

// Calls `pack` with the group of the table's flush: the one chosen with the
// pair table, or the widest that the longest code allows.
template <class Visit>
void WithGroup(const CodeTable& table, Visit&& pack) {
  if (table.pairs != nullptr) {
    if (table.pairsChecked)
      return WithOneOf(table.pairCodes, CheckedPairFlushes{}, [&](auto codes) { pack(PairGroup<codes.value, true>{}); });
    return WithOneOf(table.pairCodes, UncheckedPairFlushes{}, [&](auto codes) { pack(PairGroup<codes.value, false>{}); });
  }
  const uint32_t longest = table.longest == 0 ? 1 : table.longest;
  const int fit = static_cast<int>(std::min<uint32_t>(FlushRoom / longest, 8));
  WithOneOf(fit, std::integer_sequence<int, 1, 2, 3, 4, 5, 6, 7, 8>{}, [&](auto codes) { pack(CodeGroup<codes.value>{}); });
}

void PackAll(const CodeTable& table, Lane& lane) {
  WithGroup(table, [&](auto group) {
#if defined(BRYLLO_PACK_BMI2)
    if (table.bmi2) return PackLaneBmi2<decltype(group)>(table, lane);
#endif
    PackLane<decltype(group)>(table, lane);
  });
}

// ---- The flush of a pair table ----------------------------------------------------
//
// Which flush packs fastest was measured on both loops, one core, on text,
// binary, log and skewed files (doc/performance.md): without checks, whole
// pairs, as many as the longest code allows up to four, and one code more
// only where the longest allows three (three codes ran faster than two, five
// slower than four). Checked groups pay only where the longest code allows
// at most three codes, which rare long codes cause: six codes a flush then,
// or four, where few groups of the input would pass the room. Checked groups
// of eight codes, or in place of four unchecked ones, ran slower: the
// two-lane loop then holds more values than the processor has registers.
constexpr int UncheckedMostCodes = 8;
constexpr int CheckedBelowCodes = 4;  // checked groups only where fewer unchecked codes fit
constexpr int CheckedCodes[] = {6, 4};
// A checked width is taken while at most one of its groups in
// PastRoomShare passes the room: each of those costs a mispredicted branch
// and a flush per pair.
constexpr uint64_t PastRoomShare = 100;

// The sample: SampleStretches stretches of the input spread evenly over it,
// each of StretchBytes or length / SampleShare bytes, whichever is less, so
// that the sample costs a small share of the packing.
constexpr int SampleStretches = 16;
constexpr uint64_t StretchBytes = 2048;
constexpr uint64_t SampleShare = 4096;

// Whether at most one in PastRoomShare of the sample's groups of `codes`
// consecutive bytes have codes that add up to more than the flush's room.
bool RarelyPastRoom(const CodeTable& table, const uint8_t* input, uint64_t length, int codes) {
  const uint64_t width = static_cast<uint64_t>(codes);
  const uint64_t stretch = std::min(StretchBytes, length / SampleShare);
  if (stretch < width) return false;
  uint64_t groups = 0;
  uint64_t past = 0;
  for (int s = 0; s < SampleStretches; ++s) {
    const uint8_t* at = input + (length - stretch) / (SampleStretches - 1) * static_cast<uint64_t>(s);
    for (uint64_t i = 0; i + width <= stretch; i += width) {
      uint32_t bits = 0;
      for (uint64_t k = 0; k < width; ++k) bits += table.length[at[i + k]];
      ++groups;
      past += bits > FlushRoom ? 1 : 0;
    }
  }
  return past * PastRoomShare <= groups;
}

}  // namespace

void ChoosePairFlush(CodeTable* table, const uint8_t* input, uint64_t length) {
  const int fit = static_cast<int>(std::min<uint32_t>(FlushRoom / table->longest, UncheckedMostCodes));
  table->pairCodes = static_cast<uint8_t>(fit == 3 ? 3 : fit / 2 * 2);
  table->pairsChecked = false;
  if (fit >= CheckedBelowCodes) return;
  for (int codes : CheckedCodes) {
    if (RarelyPastRoom(*table, input, length, codes)) {
      table->pairCodes = static_cast<uint8_t>(codes);
      table->pairsChecked = true;
      return;
    }
  }
}

void PairTable::Attach(CodeTable* table, const uint8_t* input, uint64_t length, uint64_t minBytes) {
  if (length < minBytes || table->longest == 0 || table->longest > PairLongest) return;
  codes.reset(new uint64_t[PairEntries]);
  lengths.reset(new uint8_t[PairEntries]);
  for (uint32_t second = 0; second < SymbolCount; ++second)
    for (uint32_t first = 0; first < SymbolCount; ++first) {
      codes[first | second << 8] = table->code[first] | table->code[second] << table->length[first];
      lengths[first | second << 8] = static_cast<uint8_t>(table->length[first] + table->length[second]);
    }
  table->pairs = codes.get();
  table->pairLengths = lengths.get();
  ChoosePairFlush(table, input, length);
}

void PackAllTwo(const CodeTable& table, Lane& first, Lane& second) {
  WithGroup(table, [&](auto group) {
#if defined(BRYLLO_PACK_BMI2)
    if (table.bmi2) return PackTwoLanesBmi2<decltype(group)>(table, first, second);
#endif
    PackTwoLanes<decltype(group)>(table, first, second);
  });
}

uint64_t PackCodes(const NodeTable& nodes, const uint8_t* input, uint64_t length, const uint32_t symbolIndex[SymbolCount],
                   uint8_t* words, uint64_t pairTableMinBytes) {
  CodeTable table = LoadCodes(nodes, symbolIndex);
  PairTable pairs;
  pairs.Attach(&table, input, length, pairTableMinBytes);
  Lane lane{input, input + length, words, 0, 0};
  PackAll(table, lane);
  // The pending bits and the zeros above them complete the last word.
  StoreDouble(lane.out, lane.accumulator);
  uint64_t streamBytes = static_cast<uint64_t>(lane.out - words) + (lane.bits + 7) / 8;
  return (streamBytes + CodeWordBytes - 1) / CodeWordBytes;
}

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
  Flush(lane);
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
  PackLane<CodeGroup<1>>(*job->table, lane);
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
