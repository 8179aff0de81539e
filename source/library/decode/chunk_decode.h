// The state of one fast decode that its threads share, and the decode of
// one chunk: its cursors side by side, the meetings among them, and the
// true decode's entry once the chunk before it has its place. decoder.cpp
// runs the threads and their roles over these.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "library/decode/decoding.h"
#include "library/decode/handover.h"
#include "library/sink.h"

namespace bryllo::detail {

// ---- Segments -------------------------------------------------------------------

struct Segment {
  uint64_t start;  // the cursor's first bit: a guess, or a true code start
  uint64_t end;    // the codes that start below it are the segment's
  // Its symbols from `start`; the PrefixRoom bytes in front are kept free
  // for the prefix, so that prefix and symbols are one span.
  uint8_t* part;
  uint64_t* lead;  // starts of its first codes, all below `end`
  uint32_t leadCount;
  bool guessed;
  uint64_t decoded;   // symbols in part
  uint64_t finalBit;  // the first code start at or past `end`, or where a code ran out
  bool ranOut;        // a code needed a bit past the stream
  // Set when the true decode enters: where, its symbols in this segment,
  // and whether it decoded them itself, over the cursor's.
  uint64_t trueStart;
  const uint8_t* trueBegin;
  uint64_t trueLength;
  bool fellBack;
};

// The room for a segment's prefix, in codes (a byte of it each):
// PrefixCodesPerLeadCode for each code of the lead and PrefixSlackCodes
// more. The true decode meets a guessed segment at a code start that both
// parses share, so its prefix is about as many codes as the lead holds
// before that start; twice that leaves room where the true parse cuts the
// same bits into shorter codes, and the slack keeps a small lead (as
// tests shape it) from falling back for want of a few codes. A prefix that
// fills its room costs a fallback, never a byte of the result.
constexpr uint32_t PrefixCodesPerLeadCode = 2;
constexpr uint32_t PrefixSlackCodes = 64;
constexpr uint32_t PrefixRoomFor(uint32_t leadCodes) {
  return PrefixCodesPerLeadCode * leadCodes + PrefixSlackCodes;
}

// Bytes kept free after each segment's part in a buffer, before the next
// segment's prefix room: one 8-byte word, which holds the StoreSlack bytes
// that a lookup's store writes past the last symbol.
constexpr uint64_t SegmentGapBytes = 8;
static_assert(StoreSlack <= SegmentGapBytes, "a segment's last store stays in its gap");

// ---- One decode --------------------------------------------------------------------

// What the turn passes from one chunk to the next: the true decode's next
// code start, how many bytes lie before it, and whether the words ran out.
struct Frontier {
  uint64_t bit = 0;
  uint64_t outputAt = 0;
  bool ended = false;
};

struct ChunkBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  std::unique_ptr<uint64_t[]> leads;
  std::unique_ptr<uint8_t[]> prefix;  // PrefixRoom bytes
  Segment segment[MaxCursors];
  int segments;
  int trueSegments;   // the segments that the true decode reached
  uint64_t chainEntry;  // the entry that the chunk's own meetings assumed
  uint64_t outputAt;
  bool placed;
  // The true symbols of the segments follow each other in the buffer, from
  // the first segment's trueBegin on: the chunk is one piece.
  bool compacted;
  // Busy from the chunk's decoding until its bytes have left the buffer for
  // their place, or it was given none; then free for its owner's next chunk.
  BufferGate gate;
};

struct Decode {
  const DecodeTables* tables;
  const uint8_t* stream;
  uint64_t streamBits;
  uint64_t fastLimit;  // no round of a cursor goes past it: FastTailBits short of the end
  uint64_t size;
  // The decoded bytes' one destination. Memory is written from any thread,
  // each range by the thread that decoded it, so page faults are taken on
  // every core; the sink and the hash take pieces only with the writing
  // role, in output order, so a refusal seen is the last piece and the hash
  // is the hash of the output.
  Destination* destination;
  int cursors;
  uint32_t leadCodes;
  uint32_t prefixRoom;
  unsigned align;  // guesses lie at multiples of it
  uint64_t chunkBits;
  uint64_t chunks;
  uint64_t minSegmentBits;
  int buffersPerThread;
  std::unique_ptr<ChunkBuffer[]> buffer;                    // buffersPerThread for each thread
  std::unique_ptr<std::atomic<ChunkBuffer*>[]> decoded;  // per chunk: its buffer once it is decoded
  std::atomic<uint64_t> nextChunk{0};
  Turn resolved;  // chunks whose place is known
  std::atomic<bool> resolving{false};  // held by the one thread that resolves
  std::atomic<bool> writing{false};    // held by the one thread that hands pieces to the sink
  uint64_t written = 0;                // chunks handed over: read and written only with that role
  std::atomic<bool> stop{false};      // the output is complete, the words ran out, or the sink refused
  std::atomic<bool> guessing{true};
  std::atomic<uint64_t> meetings{0};
  std::atomic<uint64_t> fallbacks{0};
  std::atomic<uint64_t> fullPrefixes{0};
  std::atomic<uint64_t> furthestFastBit{0};
  Frontier frontier;  // read and written only with the turn

  uint64_t Aligned(uint64_t bit) const { return std::min(streamBits, (bit + align - 1) / align * align); }
  uint64_t ChunkStart(uint64_t chunk) const {
    return chunk >= chunks ? streamBits : Aligned(chunk * chunkBits);
  }
};

// Decodes chunk `chunk` into its buffer as far as it can before its entry is
// known: its cursors side by side, and the meetings among them.
void DecodeChunk(Decode& job, uint64_t chunk, ChunkBuffer* buffer);

// With the turn: the true decode enters the chunk, and the chunk takes its
// place in the output; the frontier's bit is where the output's last code
// ends once the output is complete.
void ResolveChunk(Decode& job, ChunkBuffer* buffer);

}  // namespace bryllo::detail
