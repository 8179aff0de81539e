// The decode of one chunk: its cursors side by side from a guessed start
// each, the meetings among them, and the true decode's entry with the turn.
#include "library/decode/chunk_decode.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace bryllo::detail {

namespace {

// Raises `value` to `atLeast` unless it is higher already; a count for
// DecodeCounts, so no order with other memory is needed.
void RaiseTo(std::atomic<uint64_t>* value, uint64_t atLeast) {
  uint64_t seen = value->load(std::memory_order_relaxed);
  while (seen < atLeast && !value->compare_exchange_weak(seen, atLeast, std::memory_order_relaxed)) {
  }
}

// Decodes the codes of each segment from its start, side by side: every
// code that starts below the segment's end, or up to one that runs out.
void DecodeSegments(Decode& job, Segment* segments, int count) {
  Cursor cursors[MaxCursors];
  for (int k = 0; k < count; ++k)
    cursors[k] = Cursor{segments[k].start, segments[k].part, std::min(segments[k].end, job.fastLimit)};
  RunCursors(*job.tables, job.stream, cursors, count);
  for (int k = 0; k < count; ++k) {
    Segment& s = segments[k];
    uint64_t bit = cursors[k].bit;
    if (bit != s.start) RaiseTo(&job.furthestFastBit, bit);
    uint8_t* out = cursors[k].out;
    s.ranOut = false;
    while (bit < s.end) {
      if (!DecodeCode(*job.tables, job.stream, job.streamBits, &bit, out)) {
        s.ranOut = true;
        break;
      }
      ++out;
    }
    s.decoded = static_cast<uint64_t>(out - s.part);
    s.finalBit = bit;
  }
}

// Records the lead of each guessed segment: the starts of its first
// leadCodes codes below its end, up to a code that runs out. A lead is
// a chain of lookups, each waiting for the one before, so the segments'
// chains are stepped side by side. A code that starts 64 bits or more
// before the stream's end and fits the table is one lookup of `single`
// (its peek is inside the stream), any other the checked step: the starts
// are DecodeCode's exactly.
void RecordWindows(const Decode& job, Segment* segments, int count) {
  const DecodeTables& tables = *job.tables;
  Segment* open[MaxCursors];
  uint64_t bit[MaxCursors];
  int running = 0;
  for (int k = 0; k < count; ++k) {
    if (!segments[k].guessed) continue;
    open[running] = &segments[k];
    bit[running++] = segments[k].start;
  }
  // Every open segment has recorded `taken` codes.
  for (uint32_t taken = 0; running > 0; ++taken) {
    int kept = 0;
    for (int k = 0; k < running; ++k) {
      Segment& s = *open[k];
      s.leadCount = taken;
      if (taken == job.leadCodes || bit[k] >= s.end) continue;
      s.lead[taken] = bit[k];
      s.leadCount = taken + 1;
      const bool inside = bit[k] + 64 <= job.streamBits;
      const uint32_t entry = inside ? tables.single[PeekBits(job.stream, bit[k]) & TableMask] : 0;
      uint8_t symbol;
      if (LookupCount(entry) != 0)
        bit[k] += LookupBits(entry);
      else if (!DecodeCode(tables, job.stream, job.streamBits, &bit[k], &symbol))
        continue;
      open[kept] = open[k];
      bit[kept++] = bit[k];
    }
    running = kept;
  }
}

// The true decode enters segment `s` at code start `bit`: sets its true
// symbols, its finalBit and ranOut as the true decode's. `prefix` has
// job.prefixRoom bytes.
void Enter(Decode& job, Segment* s, uint64_t bit, uint8_t* prefix) {
  uint32_t taken = 0;
  uint32_t look = 0;
  uint64_t skip = 0;
  s->fellBack = false;
  s->trueStart = bit;
  for (;;) {
    while (look < s->leadCount && s->lead[look] < bit) ++look;
    if (look < s->leadCount && s->lead[look] == bit) {
      if (s->guessed) job.meetings.fetch_add(1, std::memory_order_relaxed);
      skip = look;
      break;
    }
    if (look == s->leadCount || taken == job.prefixRoom) {
      // Past the lead, or too long before meeting it: the true decode
      // decodes the segment itself.
      if (s->guessed) {
        job.fallbacks.fetch_add(1, std::memory_order_relaxed);
        if (look < s->leadCount) job.fullPrefixes.fetch_add(1, std::memory_order_relaxed);
      }
      s->start = bit;
      s->fellBack = true;
      DecodeSegments(job, s, 1);
      break;
    }
    if (!DecodeCode(*job.tables, job.stream, job.streamBits, &bit, prefix + taken)) {
      s->decoded = 0;
      s->finalBit = bit;
      s->ranOut = true;
      break;
    }
    ++taken;
  }
  // The symbols before part[skip] are the cursor's own and not true, and
  // in front of part lie PrefixRoom free bytes.
  uint8_t* begin = s->part + skip - taken;
  memcpy(begin, prefix, taken);
  s->trueBegin = begin;
  s->trueLength = taken + (s->decoded - skip);
}

// Enters the segments from `first` on, each at the true decode's end in the
// one before, the first at `bit`; returns how many it reached in all.
int EnterFrom(Decode& job, ChunkBuffer* buffer, int first, uint64_t bit) {
  for (int k = first; k < buffer->segments; ++k) {
    Segment& s = buffer->segment[k];
    Enter(job, &s, bit, buffer->prefix.get());
    if (s.ranOut) return k + 1;
    bit = s.finalBit;
  }
  return buffer->segments;
}

// Moves the true symbols of segments 1 .. reached-1 down to follow the
// first segment's, so that a sink gets the chunk in one piece: a few
// system calls fewer per chunk cost the thread that decoded it a copy
// within its own cache. The first segment's true symbols end where its
// cursor's do whatever its entry turns out to be, unless the true decode
// has to decode it itself; ResolveChunk then decodes the later segments
// again. Each segment moves to a place no later than its own, as a
// segment's true symbols are at most its bits.
void Compact(ChunkBuffer* buffer, int reached) {
  const Segment& first = buffer->segment[0];
  uint8_t* to = first.part + first.decoded;
  for (int k = 1; k < reached; ++k) {
    Segment& s = buffer->segment[k];
    memmove(to, s.trueBegin, s.trueLength);
    s.trueBegin = to;
    to += s.trueLength;
  }
  buffer->compacted = true;
}

// Guessing goes on while the fallbacks stay within GuessFallbackGrace and
// one more for every MeetingsPerFallback meetings. A fallback decodes its
// segment a second time, a meeting spares the true decode a whole segment,
// so at one in eight the guesses save far more than they throw away. The
// grace lets the first few segments, too few to judge a tree by, miss
// without ending the guesses.
constexpr uint64_t GuessFallbackGrace = 4;
constexpr uint64_t MeetingsPerFallback = 8;

// The stream bit after the first `codes` true codes of segment `s`, found
// by decoding them again from its true start. Their symbols cannot tell it:
// a tree may give one byte value two leaves with codes of different lengths.
// Runs once per decode, where the output ends, over one segment at most.
uint64_t BitAfterCodes(const Decode& job, const Segment& s, uint64_t codes) {
  uint64_t bit = s.trueStart;
  uint8_t symbol;
  // Each of these codes was decoded from these very bits before, so none
  // runs out.
  for (uint64_t k = 0; k < codes; ++k)
    if (!DecodeCode(*job.tables, job.stream, job.streamBits, &bit, &symbol)) break;
  return bit;
}

}  // namespace

void DecodeChunk(Decode& job, uint64_t chunk, ChunkBuffer* buffer) {
  bool known = job.resolved.Load() == chunk;
  const bool guess = job.guessing.load(std::memory_order_relaxed);
  if (!known && !guess) {
    job.resolved.WaitUntil(chunk);
    known = true;
  }
  // Once the decode has stopped (the words ran out, the output is complete
  // or the sink refused a piece) nothing of this chunk is wanted, and the
  // frontier may lie before its start, where its buffer has no room.
  buffer->compacted = false;
  if (known && job.stop.load(std::memory_order_relaxed)) {
    buffer->segments = 0;
    return;
  }
  const uint64_t start = job.ChunkStart(chunk);
  const uint64_t end = job.ChunkStart(chunk + 1);
  const uint64_t bits = end - start;
  buffer->segments = guess ? static_cast<int>(std::clamp<uint64_t>(bits / job.minSegmentBits, 1, job.cursors)) : 1;
  // Each segment's part lies at its share of the buffer: PrefixRoom bytes free
  // in front, and a byte for every bit of the segment and SegmentGapBytes
  // after.
  for (int k = 0; k < buffer->segments; ++k) {
    Segment& s = buffer->segment[k];
    const uint64_t from = k == 0 ? start : job.Aligned(start + bits * k / buffer->segments);
    s.end = k + 1 == buffer->segments ? end : job.Aligned(start + bits * (k + 1) / buffer->segments);
    s.start = from;
    s.part = buffer->bytes.get() + uint64_t{job.prefixRoom} * (k + 1) + SegmentGapBytes * k + (from - start);
    s.lead = buffer->leads.get() + uint64_t{job.leadCodes} * k;
    s.guessed = !(k == 0 && known);
    if (!s.guessed) {
      // The frontier is the true decode's next code start, at or past the
      // chunk's start; nobody writes it until this chunk has the turn.
      s.start = job.frontier.bit;
      s.lead[0] = s.start;
      s.leadCount = 1;
    }
  }
  RecordWindows(job, buffer->segment, buffer->segments);
  DecodeSegments(job, buffer->segment, buffer->segments);
  buffer->chainEntry = buffer->segment[0].finalBit;
  if (buffer->segments > 1) {
    const int reached = EnterFrom(job, buffer, 1, buffer->chainEntry);
    if (!job.destination->InMemory()) Compact(buffer, reached);
  }
  // Guesses that mostly miss are work thrown away: a tree whose code lengths
  // fall into step only slowly is decoded from known starts.
  const uint64_t fell = job.fallbacks.load(std::memory_order_relaxed);
  if (guess && fell > GuessFallbackGrace + job.meetings.load(std::memory_order_relaxed) / MeetingsPerFallback)
    job.guessing.store(false, std::memory_order_relaxed);
}

void ResolveChunk(Decode& job, ChunkBuffer* buffer) {
  Frontier& f = job.frontier;
  buffer->placed = false;
  if (job.stop.load(std::memory_order_relaxed)) return;
  Segment& first = buffer->segment[0];
  Enter(job, &first, f.bit, buffer->prefix.get());
  int reached = 1;
  if (!first.ranOut && buffer->segments > 1) {
    if (first.finalBit != buffer->chainEntry || (buffer->compacted && first.fellBack)) {
      // The meetings inside the chunk began at another bit, or the first
      // segment's symbols were decoded again over the ones moved after
      // them: its later segments are decoded from the true one.
      buffer->compacted = false;
      for (int k = 1; k < buffer->segments; ++k) {
        Segment& s = buffer->segment[k];
        s.leadCount = 0;
        s.guessed = false;
      }
      reached = EnterFrom(job, buffer, 1, first.finalBit);
    } else {
      reached = buffer->segments;
      for (int k = 1; k < buffer->segments; ++k)
        if (buffer->segment[k].ranOut) {
          reached = k + 1;
          break;
        }
    }
  }
  buffer->trueSegments = reached;
  buffer->outputAt = f.outputAt;
  buffer->placed = true;
  uint64_t at = f.outputAt;
  const Segment& last = buffer->segment[reached - 1];
  f.bit = last.finalBit;
  for (int k = 0; k < reached; ++k) {
    Segment& s = buffer->segment[k];
    if (at < job.size && s.trueLength >= job.size - at) {
      // The output ends in this segment. Past its end the segment may have
      // decoded codes from bits that are not the container's: then the
      // stream ends after its first codes.
      f.bit = s.trueLength == job.size - at && !s.ranOut ? s.finalBit
                                                         : BitAfterCodes(job, s, job.size - at);
    }
    s.trueLength = std::min(s.trueLength, job.size - at);
    at += s.trueLength;
  }
  f.outputAt = at;
  f.ended = last.ranOut;
  if (f.ended || f.outputAt >= job.size) job.stop.store(true, std::memory_order_relaxed);
}

}  // namespace bryllo::detail
