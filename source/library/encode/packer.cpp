// The bit packer: turns the input bytes into the container's stream of
// little-endian 32-bit words, each code entering from its root-side branch.
//
// PackCodes is the fast path; PackCodesBitByBit is the straightforward form,
// kept as the oracle that the fast path must match byte for byte;
// packer_chunks.cpp packs on one thread per chunk, and packer_ordered.cpp
// for a sink that takes its pieces in order. The fast loops are built twice
// from one source, once for BMI2, and a processor that has BMI2 runs that
// copy.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/bitbuffer.h"
#include "library/cpu.h"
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
  table.bmi2 = CpuHasBmi2();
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

void FlushLane(Lane& lane) { Flush(lane); }

void PackLaneCodeByCode(const CodeTable& table, Lane& lane) { PackLane<CodeGroup<1>>(table, lane); }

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

}  // namespace bryllo::detail
