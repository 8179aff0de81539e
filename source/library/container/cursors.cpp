// The one fast loop of the decoder: several cursors at their own bit
// positions in one stream, decoded side by side, so that the core has as
// many independent lookup chains in flight as there are cursors.
//
// The loop checks nothing: before each batch of rounds it computes how many
// rounds every cursor can take below its limit, and a cursor whose limit is
// near drops out while the others go on. Whatever is left below a limit is
// the caller's, for the checked step. Also the step-wise decode for a
// caller that has the stream only in part.
#include <algorithm>

#include "library/bitbuffer.h"
#include "library/container/decoding.h"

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
// A hint only: it never faults, past the stream's end neither.
constexpr uint64_t PrefetchBytes = 512;

// A cursor inside the loop: the low `count` bits of `buffer` are the stream
// bits from the cursor's bit on, and `in` is the byte after them; every bit
// of `buffer` above them is 0 or the stream bit it stands for, so or-ing a
// byte in again changes nothing. The next refill's load depends only on the
// last refill, not on the lookups between, so it is under way while they run.
struct Reader {
  const uint8_t* in;
  uint64_t buffer;
  unsigned count;
};

// The bits in hand after a refill, less the at most 7 bits that did not
// make a whole byte: libdeflate's `bitsleft |= MAX_BITSLEFT & ~7`. Its low
// three bits are clear, so or-ing it into a count below the buffer's width
// adds exactly the whole bytes that fit.
constexpr unsigned RefilledBits = (BitBufferBits - 1) & ~7u;
static_assert(RefilledBits == ConsumableBits && RefilledBits + 1 == PeekedBits,
              "a refill leaves the bits a peek gives");

// The reader at `bit`, with RefilledBits - bit % 8 bits (at least
// RefilledBits - 7) in hand. Requires bit / 8 + 8 <= the stream's bytes.
inline Reader ReaderAt(const uint8_t* stream, uint64_t bit) {
  return Reader{stream + bit / 8 + RefilledBits / 8, PeekBits(stream, bit),
                static_cast<unsigned>(RefilledBits - bit % 8)};
}
inline uint64_t BitOf(const uint8_t* stream, const Reader& r) { return 8 * static_cast<uint64_t>(r.in - stream) - r.count; }

// At least RefilledBits bits in hand afterwards. Requires count <
// BitBufferBits and 8 bytes at `in`: the whole bytes that fit are taken.
inline void Refill(Reader* r) {
  r->buffer |= PeekBits(r->in, 0) << r->count;
  r->in += (BitBufferBits - 1 - r->count) / 8;
  r->count |= RefilledBits;
}
static_assert(LookupsPerRound * TableBits <= RefilledBits - 7, "a round's lookups fit the bits in hand after a long code");

// `rounds` rounds on each of K cursors, which all have room for them. A
// refill reads 8 bytes at most 64 bits past the cursor's bit, which the
// caller's limit keeps inside the stream.
template <int K, bool LongCodes>
__attribute__((always_inline)) inline void Rounds(const DecodeTables& tables, const uint8_t* stream, Cursor* cursors,
                                                  uint64_t rounds) {
  Reader r[K];
  uint8_t* out[K];
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) r[k] = ReaderAt(stream, cursors[k].bit), out[k] = cursors[k].out;
  const uint64_t* multi = tables.multi;
  for (; rounds != 0; --rounds) {
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
      Refill(&r[k]);
      __builtin_prefetch(r[k].in + PrefetchBytes);
    }
#pragma GCC unroll 4
    for (unsigned l = 0; l < LookupsPerRound; ++l) {
#pragma GCC unroll 8
      for (int k = 0; k < K; ++k) {
        const uint64_t entry = multi[r[k].buffer & TableMask];
        // Without codes longer than the table no entry has the count 0.
        if (LongCodes && __builtin_expect(EntryCount(entry) == 0, 0)) {
          const uint64_t bit = FinishLongCode(tables, stream, BitOf(stream, r[k]),
                                              static_cast<uint16_t>(EntryPayload(entry)), out[k]++);
          r[k] = ReaderAt(stream, bit);
          continue;
        }
        r[k].buffer >>= EntryBits(entry);
        r[k].count -= EntryBits(entry);
        const uint32_t symbols = static_cast<uint32_t>(EntryPayload(entry));
        __builtin_memcpy(out[k], &symbols, sizeof symbols);
        out[k] += EntryCount(entry);
      }
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) cursors[k].bit = BitOf(stream, r[k]), cursors[k].out = out[k];
}

template <bool LongCodes>
void RunGroup(const DecodeTables& tables, const uint8_t* stream, Cursor* group, int count, uint64_t rounds) {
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
static_assert(MaxCursors == 8, "RunGroup has a case for each cursor count");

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
    if (tables.longest > TableBits)
      RunGroup<true>(tables, stream, group, running, rounds);
    else
      RunGroup<false>(tables, stream, group, running, rounds);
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

uint64_t DecodeAvailable(const DecodeTables& tables, const uint8_t* stream, uint64_t bytes, uint64_t* bit,
                         uint8_t* out, uint64_t wanted) {
  const uint64_t endBit = 8 * (bytes / 4 * 4);
  const uint64_t roundBits = RoundBits(tables);
  uint64_t done = 0;
  // Every code takes at least one bit, so the codes below a limit L bits on
  // are at most L, and their stores reach at most StoreSlack bytes further:
  // the limit is bounded by the room for `wanted` symbols as well as by the
  // stream, FastTailBits short of its end for the loads.
  while (endBit >= FastTailBits && wanted - done > StoreSlack + roundBits) {
    const uint64_t limit = std::min(endBit - FastTailBits, *bit + (wanted - done - StoreSlack));
    Cursor cursor{*bit, out + done, limit};
    RunCursors(tables, stream, &cursor, 1);
    if (cursor.bit == *bit) break;
    done = static_cast<uint64_t>(cursor.out - out);
    *bit = cursor.bit;
  }
  for (; done < wanted; ++done)
    if (!DecodeCode(tables, stream, endBit, bit, out + done)) break;
  return done;
}

}  // namespace bryllo::detail
