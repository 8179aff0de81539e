// The one fast loop of the decoder: several cursors at their own bit
// positions in one stream, decoded side by side, so that the core has as
// many independent lookup chains in flight as there are cursors.
//
// The loop checks nothing: before each batch of rounds it computes how many
// rounds every cursor can take below its limit, and a cursor whose limit is
// near drops out while the others go on. Whatever is left below a limit is
// the caller's, for the checked step.
#include <algorithm>

#include "library/bitbuffer.h"
#include "library/decode/decoding.h"

namespace bryllo::detail {

namespace {

// Finishes a code longer than TableBits from `node`, reached after the
// TableBits bits at `bit`; returns the bit after it. The caller's round
// bound keeps every bit below the cursor's limit.
__attribute__((noinline)) uint64_t FinishLongCode(const DecodeTables& tables, const uint8_t* stream, uint64_t bit,
                                                  uint16_t node, uint8_t* symbol) {
  uint64_t at = bit + TableBits;
  while ((node & LeafMark) == 0) {
    node = tables.child[node][(stream[at / 8] >> (at % 8)) & 1];
    ++at;
  }
  *symbol = static_cast<uint8_t>(node);
  return at;
}

// How far ahead of each cursor the stream is asked into the cache, once a
// round: the hardware follows one stream well, several interleaved less so.
// A hint only: it never faults, past the stream's end neither. Where no
// code is longer than the table a round takes at most 6 bytes, so 256
// bytes lie forty rounds or more ahead: 1% faster than 512 on text,
// binary and logs, the same on skewed data; without the hint the loop runs
// at about 0.8 of the speed.
constexpr uint64_t PrefetchBytes = 256;

// A cursor inside a round is its bit and a peek at the stream from there,
// nothing else. The peek is the 8 bytes at the bit's byte with bit 63 set
// before the shift to the bit: that sentinel stands where stream bit
// (bit & ~7) + 63 was, at least 56 bits past the cursor, so a round that
// takes fewer bits reads only stream bits; and however many the lookups
// take, the bits ahead of the sentinel are the count of leading zeros. The
// cursor's next bit is then (bit & ~7) + that count: no count of the bits
// in hand is kept per lookup.
constexpr unsigned SentinelBit = BitBufferBits - 1;
constexpr unsigned SureBits = SentinelBit - 7;
static_assert(SureBits == ConsumableBits, "a peek holds the bit buffer's budget below its sentinel");
static_assert(LookupsPerRound * TableBits <= SureBits, "a round's lookups read no bit at or past the sentinel");

// Requires bit / 8 + 8 <= the stream's bytes.
inline uint64_t SentinelPeek(const uint8_t* stream, uint64_t bit) {
  uint64_t word;
  __builtin_memcpy(&word, stream + bit / 8, sizeof word);
  return (word | uint64_t{1} << SentinelBit) >> (bit % 8);
}
// The bit that `peek`, taken at `bit` and shifted since, stands at.
inline uint64_t BitAfter(uint64_t bit, uint64_t peek) { return (bit & ~uint64_t{7}) + __builtin_clzll(peek); }

// `rounds` rounds on each of K cursors, which all have room for them. A
// peek reads the 8 bytes from the cursor's byte on, which the caller's
// limit keeps inside the stream.
template <int K, bool LongCodes>
__attribute__((always_inline)) inline void Rounds(const DecodeTables& tables, const uint8_t* stream, Cursor* cursors,
                                                  uint64_t rounds) {
  uint64_t bit[K];
  uint8_t* out[K];
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) bit[k] = cursors[k].bit, out[k] = cursors[k].out;
  for (; rounds != 0; --rounds) {
    uint64_t peek[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
      peek[k] = SentinelPeek(stream, bit[k]);
      __builtin_prefetch(stream + bit[k] / 8 + PrefetchBytes);
    }
#pragma GCC unroll 4
    for (unsigned l = 0; l < LookupsPerRound; ++l) {
#pragma GCC unroll 8
      for (int k = 0; k < K; ++k) {
        // Both tables at fixed offsets from one base, which keeps a
        // register free for the cursors.
        const uint64_t length = tables.multiLength[peek[k] & TableMask];
        const uint32_t codes = tables.multiSymbols[peek[k] & TableMask];
        // Without codes longer than the table no lookup has the count 0.
        if (LongCodes && __builtin_expect(MultiCount(length) == 0, 0)) {
          bit[k] = FinishLongCode(tables, stream, BitAfter(bit[k], peek[k]), static_cast<uint16_t>(codes), out[k]++);
          peek[k] = SentinelPeek(stream, bit[k]);
          continue;
        }
        peek[k] >>= length % 64;
        __builtin_memcpy(out[k], &codes, sizeof codes);
        out[k] += MultiCount(length);
      }
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) bit[k] = BitAfter(bit[k], peek[k]);
  }
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) cursors[k].bit = bit[k], cursors[k].out = out[k];
}

template <bool LongCodes>
__attribute__((always_inline)) inline void RunGroupOf(const DecodeTables& tables, const uint8_t* stream,
                                                      Cursor* group, int count, uint64_t rounds) {
  switch (count) {
    case 1: return Rounds<1, LongCodes>(tables, stream, group, rounds);
    case 2: return Rounds<2, LongCodes>(tables, stream, group, rounds);
    case 3: return Rounds<3, LongCodes>(tables, stream, group, rounds);
    case 4: return Rounds<4, LongCodes>(tables, stream, group, rounds);
    case 5: return Rounds<5, LongCodes>(tables, stream, group, rounds);
    case 6: return Rounds<6, LongCodes>(tables, stream, group, rounds);
    case 7: return Rounds<7, LongCodes>(tables, stream, group, rounds);
    default: return Rounds<8, LongCodes>(tables, stream, group, rounds);
  }
}
static_assert(MaxCursors == 8, "RunGroupOf has a case for each cursor count");

// The loop as the target's baseline instructions build it.
template <bool LongCodes>
void RunGroup(const DecodeTables& tables, const uint8_t* stream, Cursor* group, int count, uint64_t rounds) {
  RunGroupOf<LongCodes>(tables, stream, group, count, rounds);
}

// The same loop for a CPU that counts leading zeros in one instruction
// (LZCNT): x86-64's baseline finds a cursor's next bit with BSR and a
// subtraction, which on current cores add latency to every round's chain
// from one peek to the next. The same source, so the same bytes.
#if defined(__x86_64__)
template <bool LongCodes>
__attribute__((target("lzcnt"))) void RunGroupLzcnt(const DecodeTables& tables, const uint8_t* stream, Cursor* group,
                                                    int count, uint64_t rounds) {
  RunGroupOf<LongCodes>(tables, stream, group, count, rounds);
}
#endif

void RunGroupFor(const DecodeTables& tables, const uint8_t* stream, Cursor* group, int count, uint64_t rounds) {
  const bool longCodes = tables.longest > TableBits;
#if defined(__x86_64__)
  if (tables.countsLeadingZeros) {
    if (longCodes) return RunGroupLzcnt<true>(tables, stream, group, count, rounds);
    return RunGroupLzcnt<false>(tables, stream, group, count, rounds);
  }
#endif
  if (longCodes) return RunGroup<true>(tables, stream, group, count, rounds);
  RunGroup<false>(tables, stream, group, count, rounds);
}

}  // namespace

void RunCursors(const DecodeTables& tables, const uint8_t* stream, Cursor* cursors, int count) {
  const uint64_t roundBits = RoundBits(tables);
  // The cursors still running, side by side in `group`, and where each
  // came from.
  Cursor group[MaxCursors];
  int from[MaxCursors];
  int running = 0;
  for (int k = 0; k < count; ++k)
    if (cursors[k].limit >= cursors[k].bit + roundBits) {
      from[running] = k;
      group[running++] = cursors[k];
    }
  while (running > 0) {
    // The rounds that are safe for every running cursor: each takes at most
    // roundBits bits a round, so all of its codes start below its limit.
    uint64_t rounds = ~uint64_t{0};
    for (int k = 0; k < running; ++k) rounds = std::min(rounds, (group[k].limit - group[k].bit) / roundBits);
    RunGroupFor(tables, stream, group, running, rounds);
    int kept = 0;
    for (int k = 0; k < running; ++k) {
      if (group[k].limit >= group[k].bit + roundBits) {
        from[kept] = from[k];
        group[kept++] = group[k];
      } else {
        cursors[from[k]] = group[k];
      }
    }
    running = kept;
  }
}

}  // namespace bryllo::detail
