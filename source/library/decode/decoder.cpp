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
// its first codes (its window). The true decode enters a segment at a known
// code start; it decodes on code by code (the segment's prefix) until its
// position is one of the window's starts, and from there takes the
// segment's symbols. Past the window without a meeting, it decodes the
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
// before the owner of a chunk in memory copies it. Each thread has a couple of slots of its own and takes a
// chunk only into a free one, so private memory is fixed, and a chunk once
// taken is decoded without waiting for any other: the turn always comes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "library/decode/decoding.h"
#include "library/decode/handover.h"
#include "library/format/check.h"
#include "library/sink.h"
#include "platform/workers.h"

namespace bryllo::detail {

namespace {

// ---- Where the bytes go ---------------------------------------------------------

// The one destination of the decoded bytes: the caller's memory, or its
// sink, and the hash of a check. Memory is written from any thread, each
// range by the thread that decoded it, so page faults are taken on every
// core; the sink and the hash take pieces only with the writing role, in
// output order, so a refusal seen is the last piece and the hash is the
// hash of the output.
struct Destination {
  uint8_t* memory;        // the caller's output, or null with a sink
  const PieceSink* sink;  // or null in memory
  CheckHash* hash;        // or null
  std::atomic<bool> refused{false};

  // Whether a writing role follows the turn: for a sink, or a hash.
  bool Written() const { return memory == nullptr || hash != nullptr; }

  // In memory the bytes are copied; to a sink they are hashed first, as
  // the writing role places them in order.
  bool Place(uint64_t at, const uint8_t* bytes, uint64_t length) {
    if (memory != nullptr) {
      if (length != 0) memcpy(memory + at, bytes, length);
      return true;
    }
    if (refused.load(std::memory_order_relaxed)) return false;
    if (hash != nullptr) HashPiece(*hash, bytes, static_cast<size_t>(length));
    if (!sink->Write(at, bytes, static_cast<size_t>(length))) {
      refused.store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
};

// A leaf as root: the output is one byte value repeated.
Status RepeatSymbol(uint8_t symbol, uint64_t size, Destination* destination) {
  if (destination->memory != nullptr) {
    memset(destination->memory, symbol, size);
    if (destination->hash != nullptr) HashPiece(*destination->hash, destination->memory, size);
    return Status::Ok;
  }
  const uint64_t pieceBytes = std::min(SinkPieceBytes, size);
  std::unique_ptr<uint8_t[]> piece(new uint8_t[pieceBytes]);
  memset(piece.get(), symbol, pieceBytes);
  for (uint64_t done = 0; done < size; done += pieceBytes)
    if (!destination->Place(done, piece.get(), std::min(pieceBytes, size - done))) return Status::WriteFailed;
  return Status::Ok;
}

// ---- Segments -------------------------------------------------------------------

struct Segment {
  uint64_t start;  // the cursor's first bit: a guess, or a true code start
  uint64_t end;    // the codes that start below it are the segment's
  // Its symbols from `start`; the PrefixRoom bytes in front are kept free
  // for the prefix, so that prefix and symbols are one span.
  uint8_t* part;
  uint64_t* window;  // starts of its first codes, all below `end`
  uint32_t windowCount;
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
// PrefixCodesPerWindowCode for each code of the window and PrefixSlackCodes
// more. The true decode meets a guessed segment at a code start that both
// parses share, so its prefix is about as many codes as the window holds
// before that start; twice that leaves room where the true parse cuts the
// same bits into shorter codes, and the slack keeps a small window (as
// tests shape it) from falling back for want of a few codes. A prefix that
// fills its room costs a fallback, never a byte of the result.
constexpr uint32_t PrefixCodesPerWindowCode = 2;
constexpr uint32_t PrefixSlackCodes = 64;
constexpr uint32_t PrefixRoomFor(uint32_t windowCodes) {
  return PrefixCodesPerWindowCode * windowCodes + PrefixSlackCodes;
}

// Bytes kept free after each segment's part in a slot, before the next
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

struct Slot {
  std::unique_ptr<uint8_t[]> bytes;
  std::unique_ptr<uint64_t[]> windows;
  std::unique_ptr<uint8_t[]> prefix;  // PrefixRoom bytes
  Segment segment[MaxCursors];
  int segments;
  int trueSegments;   // the segments that the true decode reached
  uint64_t chainEntry;  // the entry that the chunk's own meetings assumed
  uint64_t outputAt;
  bool placed;
  // The true symbols of the segments follow each other in the slot, from
  // the first segment's trueBegin on: the chunk is one piece.
  bool compacted;
  // Busy from the chunk's decoding until its bytes have left the slot for
  // their place, or it was given none; then free for its owner's next chunk.
  SlotGate gate;
};

struct Decode {
  const DecodeTables* tables;
  const uint8_t* stream;
  uint64_t streamBits;
  uint64_t fastLimit;  // no round of a cursor goes past it: FastTailBits short of the end
  uint64_t size;
  Destination* destination;
  int cursors;
  uint32_t windowCodes;
  uint32_t prefixRoom;
  unsigned align;  // guesses lie at multiples of it
  uint64_t chunkBits;
  uint64_t chunks;
  uint64_t minSegmentBits;
  int slotsPerThread;
  std::unique_ptr<Slot[]> slot;                    // slotsPerThread for each thread
  std::unique_ptr<std::atomic<Slot*>[]> decoded;  // per chunk: its slot once it is decoded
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

// Slots per thread: one being decoded, one waiting for its place.
constexpr int MaxSlotsPerThread = 2;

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

void RecordWindow(const Decode& job, Segment* s) {
  uint64_t bit = s->start;
  uint8_t symbol;
  s->windowCount = 0;
  while (s->windowCount < job.windowCodes && bit < s->end) {
    s->window[s->windowCount++] = bit;
    if (!DecodeCode(*job.tables, job.stream, job.streamBits, &bit, &symbol)) break;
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
    while (look < s->windowCount && s->window[look] < bit) ++look;
    if (look < s->windowCount && s->window[look] == bit) {
      if (s->guessed) job.meetings.fetch_add(1, std::memory_order_relaxed);
      skip = look;
      break;
    }
    if (look == s->windowCount || taken == job.prefixRoom) {
      // Past the window, or too long before meeting it: the true decode
      // decodes the segment itself.
      if (s->guessed) {
        job.fallbacks.fetch_add(1, std::memory_order_relaxed);
        if (look < s->windowCount) job.fullPrefixes.fetch_add(1, std::memory_order_relaxed);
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
int EnterFrom(Decode& job, Slot* slot, int first, uint64_t bit) {
  for (int k = first; k < slot->segments; ++k) {
    Segment& s = slot->segment[k];
    Enter(job, &s, bit, slot->prefix.get());
    if (s.ranOut) return k + 1;
    bit = s.finalBit;
  }
  return slot->segments;
}

// Moves the true symbols of segments 1 .. reached-1 down to follow the
// first segment's, so that a sink gets the chunk in one piece: a few
// system calls fewer per chunk cost the thread that decoded it a copy
// within its own cache. The first segment's true symbols end where its
// cursor's do whatever its entry turns out to be, unless the true decode
// has to decode it itself; ResolveChunk then decodes the later segments
// again. Each segment moves to a place no later than its own, as a
// segment's true symbols are at most its bits.
void Compact(Slot* slot, int reached) {
  const Segment& first = slot->segment[0];
  uint8_t* to = first.part + first.decoded;
  for (int k = 1; k < reached; ++k) {
    Segment& s = slot->segment[k];
    memmove(to, s.trueBegin, s.trueLength);
    s.trueBegin = to;
    to += s.trueLength;
  }
  slot->compacted = true;
}

// Guessing goes on while the fallbacks stay within GuessFallbackGrace and
// one more for every MeetingsPerFallback meetings. A fallback decodes its
// segment a second time, a meeting spares the true decode a whole segment,
// so at one in eight the guesses save far more than they throw away. The
// grace lets the first few segments, too few to judge a tree by, miss
// without ending the guesses.
constexpr uint64_t GuessFallbackGrace = 4;
constexpr uint64_t MeetingsPerFallback = 8;

// Decodes chunk `chunk` into its slot as far as it can before its entry is
// known: its cursors side by side, and the meetings among them.
void DecodeChunk(Decode& job, uint64_t chunk, Slot* slot) {
  bool known = job.resolved.Load() == chunk;
  const bool guess = job.guessing.load(std::memory_order_relaxed);
  if (!known && !guess) {
    job.resolved.WaitUntil(chunk);
    known = true;
  }
  // Once the decode has stopped (the words ran out, the output is complete
  // or the sink refused a piece) nothing of this chunk is wanted, and the
  // frontier may lie before its start, where its buffer has no room.
  slot->compacted = false;
  if (known && job.stop.load(std::memory_order_relaxed)) {
    slot->segments = 0;
    return;
  }
  const uint64_t start = job.ChunkStart(chunk);
  const uint64_t end = job.ChunkStart(chunk + 1);
  const uint64_t bits = end - start;
  slot->segments = guess ? static_cast<int>(std::clamp<uint64_t>(bits / job.minSegmentBits, 1, job.cursors)) : 1;
  // Each segment's part lies at its share of the slot: PrefixRoom bytes free
  // in front, and a byte for every bit of the segment and SegmentGapBytes
  // after.
  for (int k = 0; k < slot->segments; ++k) {
    Segment& s = slot->segment[k];
    const uint64_t from = k == 0 ? start : job.Aligned(start + bits * k / slot->segments);
    s.end = k + 1 == slot->segments ? end : job.Aligned(start + bits * (k + 1) / slot->segments);
    s.start = from;
    s.part = slot->bytes.get() + uint64_t{job.prefixRoom} * (k + 1) + SegmentGapBytes * k + (from - start);
    s.window = slot->windows.get() + uint64_t{job.windowCodes} * k;
    s.guessed = !(k == 0 && known);
    if (s.guessed) {
      RecordWindow(job, &s);
    } else {
      // The frontier is the true decode's next code start, at or past the
      // chunk's start; nobody writes it until this chunk has the turn.
      s.start = job.frontier.bit;
      s.window[0] = s.start;
      s.windowCount = 1;
    }
  }
  DecodeSegments(job, slot->segment, slot->segments);
  slot->chainEntry = slot->segment[0].finalBit;
  if (slot->segments > 1) {
    const int reached = EnterFrom(job, slot, 1, slot->chainEntry);
    if (job.destination->memory == nullptr) Compact(slot, reached);
  }
  // Guesses that mostly miss are work thrown away: a tree whose code lengths
  // fall into step only slowly is decoded from known starts.
  const uint64_t fell = job.fallbacks.load(std::memory_order_relaxed);
  if (guess && fell > GuessFallbackGrace + job.meetings.load(std::memory_order_relaxed) / MeetingsPerFallback)
    job.guessing.store(false, std::memory_order_relaxed);
}

// The stream bit after the first `codes` true codes of segment `s`: its
// true start and the lengths of the codes of the symbols they gave.
uint64_t BitAfterCodes(const Decode& job, const Segment& s, uint64_t codes) {
  uint64_t bit = s.trueStart;
  for (uint64_t k = 0; k < codes; ++k) bit += job.tables->codeLength[s.trueBegin[k]];
  return bit;
}

// With the turn: the true decode enters the chunk, and the chunk takes its
// place in the output; the frontier's bit is where the output's last code
// ends once the output is complete.
void ResolveChunk(Decode& job, Slot* slot) {
  Frontier& f = job.frontier;
  slot->placed = false;
  if (job.stop.load(std::memory_order_relaxed)) return;
  Segment& first = slot->segment[0];
  Enter(job, &first, f.bit, slot->prefix.get());
  int reached = 1;
  if (!first.ranOut && slot->segments > 1) {
    if (first.finalBit != slot->chainEntry || (slot->compacted && first.fellBack)) {
      // The meetings inside the chunk began at another bit, or the first
      // segment's symbols were decoded again over the ones moved after
      // them: its later segments are decoded from the true one.
      slot->compacted = false;
      for (int k = 1; k < slot->segments; ++k) {
        Segment& s = slot->segment[k];
        s.windowCount = 0;
        s.guessed = false;
      }
      reached = EnterFrom(job, slot, 1, first.finalBit);
    } else {
      reached = slot->segments;
      for (int k = 1; k < slot->segments; ++k)
        if (slot->segment[k].ranOut) {
          reached = k + 1;
          break;
        }
    }
  }
  slot->trueSegments = reached;
  slot->outputAt = f.outputAt;
  slot->placed = true;
  uint64_t at = f.outputAt;
  const Segment& last = slot->segment[reached - 1];
  f.bit = last.finalBit;
  for (int k = 0; k < reached; ++k) {
    Segment& s = slot->segment[k];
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

// Gives a placed chunk's bytes their place; false once the sink refused.
bool PlaceChunk(Decode& job, const Slot& slot) {
  if (slot.compacted) {
    uint64_t length = 0;
    for (int k = 0; k < slot.trueSegments; ++k) length += slot.segment[k].trueLength;
    return job.destination->Place(slot.outputAt, slot.segment[0].trueBegin, length);
  }
  uint64_t place = slot.outputAt;
  for (int k = 0; k < slot.trueSegments; ++k) {
    const Segment& s = slot.segment[k];
    if (!job.destination->Place(place, s.trueBegin, s.trueLength)) return false;
    place += s.trueLength;
  }
  return true;
}

// Feeds a placed chunk's true bytes to the hash, in memory, where its owner
// copies them.
void HashChunk(Decode& job, const Slot& slot) {
  for (int k = 0; k < slot.trueSegments; ++k)
    HashPiece(*job.destination->hash, slot.segment[k].trueBegin, static_cast<size_t>(slot.segment[k].trueLength));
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
      Slot* slot = job.decoded[next].load(std::memory_order_relaxed);
      ResolveChunk(job, slot);
      // In memory the owner copies its chunk; a sink's pieces wait for the
      // writing role.
      if (!job.destination->Written()) slot->gate.SetFree();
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
  if (!job.destination->Written()) return;
  for (;;) {
    if (job.writing.exchange(true, std::memory_order_seq_cst)) return;
    uint64_t next = job.written;
    while (next < job.resolved.Load(std::memory_order_seq_cst)) {
      Slot* slot = job.decoded[next].load(std::memory_order_relaxed);
      if (slot->placed && job.destination->memory != nullptr) HashChunk(job, *slot);
      else if (slot->placed && !PlaceChunk(job, *slot)) job.stop.store(true, std::memory_order_relaxed);
      job.written = ++next;
      slot->gate.SetFree();
    }
    job.writing.store(false, std::memory_order_seq_cst);
    if (next >= job.resolved.Load(std::memory_order_seq_cst)) return;
  }
}

// One thread's work: chunks in stream order, each into a free slot of its
// own. A decoded chunk waits in its slot for its place while the thread
// decodes the next; the thread waits only when all its slots wait.
void DecodeChunks(void* context, int task) {
  Decode& job = *static_cast<Decode*>(context);
  const int slots = job.slotsPerThread;
  Slot* own = job.slot.get() + static_cast<ptrdiff_t>(task) * slots;
  int first = 0;  // the oldest of the slots in use
  int count = 0;
  const auto placeOldest = [&] {
    Slot& slot = own[first];
    slot.gate.WaitFree();
    if (job.destination->memory != nullptr && slot.placed) PlaceChunk(job, slot);
    first = (first + 1) % slots;
    --count;
  };
  for (;;) {
    while (count > 0 && own[first].gate.IsFree()) placeOldest();
    if (count == slots) {
      placeOldest();
      continue;
    }
    const uint64_t chunk = job.nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= job.chunks) break;
    Slot& slot = own[(first + count) % slots];
    slot.gate.Take();
    if (!job.stop.load(std::memory_order_relaxed)) DecodeChunk(job, chunk, &slot);
    ++count;
    job.decoded[chunk].store(&slot, std::memory_order_seq_cst);
    ResolveReady(job);
    WriteReady(job);
  }
  while (count > 0) placeOldest();
}

// The whole words of the stream that a decode can need when no code is
// longer than `longestCode` bits: uncompressedSize codes at most. Bits after
// them are never read, so trailing bytes cost no time.
uint64_t StreamBytesFor(const EntryTable& table, uint64_t longestCode) {
  const uint64_t wholeWords = CodeWordBytes * (table.wordBytes / CodeWordBytes);
  const uint64_t neededBits = uint64_t{table.uncompressedSize} * longestCode;
  return std::min(wholeWords, CodeWordBytes * ((neededBits + CodeWordBits - 1) / CodeWordBits));
}

// Below this many bits a segment is not worth a cursor of its own, unless
// the shape asks for smaller ones.
constexpr uint64_t MinSegmentBits = 4096;
// Bounds on a shape, which keep every size below in range.
constexpr uint32_t MaxWindowCodes = 1u << 16;
static_assert(uint64_t{PrefixCodesPerWindowCode} * MaxWindowCodes + PrefixSlackCodes <= UINT32_MAX,
              "the prefix room of the largest window fits its count");
constexpr uint64_t MaxSegmentBits = uint64_t{1} << 32;

}  // namespace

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
  job.cursors = std::clamp(shape.cursors, 1, MaxCursors);
  job.windowCodes = std::clamp(shape.windowCodes, 1u, MaxWindowCodes);
  job.prefixRoom = PrefixRoomFor(job.windowCodes);
  job.align = shape.alignGuesses ? tables.lengthStep : 1;
  const uint64_t segmentBits = std::clamp<uint64_t>(shape.segmentBits, 1, MaxSegmentBits);
  job.chunkBits = segmentBits * static_cast<uint64_t>(job.cursors);
  job.chunks = std::max<uint64_t>(1, (job.streamBits + job.chunkBits - 1) / job.chunkBits);
  job.minSegmentBits = std::min(segmentBits, MinSegmentBits);
  const int threadCount = static_cast<int>(
      std::min<uint64_t>({static_cast<uint64_t>(std::max(threads, 1)), job.chunks, uint64_t{MaxThreads}}));
  // One thread places each chunk as soon as it is decoded: one slot is all
  // it needs.
  job.slotsPerThread = threadCount == 1 ? 1 : MaxSlotsPerThread;
  // Every buffer is taken here, so no worker allocates; a slot's pages are
  // touched only as far as its chunks' symbols fill them.
  const uint64_t chunkSpan = job.ChunkStart(1) - job.ChunkStart(0) + job.align;
  const uint64_t slotBytes = uint64_t{job.prefixRoom} * (job.cursors + 1) + SegmentGapBytes * job.cursors + chunkSpan;
  const int slots = job.slotsPerThread * threadCount;
  job.slot.reset(new Slot[slots]);
  for (int k = 0; k < slots; ++k) {
    job.slot[k].bytes.reset(new uint8_t[slotBytes]);
    job.slot[k].windows.reset(new uint64_t[uint64_t{job.windowCodes} * job.cursors]);
    job.slot[k].prefix.reset(new uint8_t[job.prefixRoom]);
  }
  job.decoded.reset(new std::atomic<Slot*>[job.chunks]);
  for (uint64_t c = 0; c < job.chunks; ++c) job.decoded[c].store(nullptr, std::memory_order_relaxed);
  RunParallel(threadCount, DecodeChunks, &job);
  if (shape.counts != nullptr) {
    shape.counts->meetings = job.meetings.load(std::memory_order_relaxed);
    shape.counts->fallbacks = job.fallbacks.load(std::memory_order_relaxed);
    shape.counts->fullPrefixes = job.fullPrefixes.load(std::memory_order_relaxed);
    shape.counts->streamBits = job.streamBits;
    shape.counts->furthestFastBit = job.furthestFastBit.load(std::memory_order_relaxed);
  }
  *end = job.frontier;
}

}  // namespace

Status DecodeStreamFast(const EntryTable& table, uint8_t* output, int threads, const DecodeShape& shape,
                        const PieceSink* sink, DecodeExtras* extras) {
  const uint64_t size = table.uncompressedSize;
  Destination destination{output, sink, extras != nullptr ? extras->hash : nullptr};
  if (extras != nullptr) extras->endBit = 0;
  if (shape.counts != nullptr) *shape.counts = DecodeCounts{};
  if (size == 0) return Status::Ok;
  if (table.entries[0].isLeaf != 0) return RepeatSymbol(table.entries[0].symbol, size, &destination);
  auto tables = std::make_unique<DecodeTables>();
  BuildDecodeTables(table, tables.get());
  Frontier end;
  DecodeFrom(*tables, table.words, 8 * StreamBytesFor(table, tables->longest), 0, size, threads, shape,
             &destination, &end);
  if (destination.refused.load(std::memory_order_relaxed)) return Status::WriteFailed;
  if (end.outputAt < size) return Status::DataIncomplete;
  if (extras != nullptr) extras->endBit = end.bit;
  return Status::Ok;
}
Status DecodeWordsFast(const DecodeTables& tables, const uint8_t* words, uint64_t bytes, uint64_t* bit,
                       uint64_t wanted, int threads, const PieceSink& sink, uint64_t* decoded,
                       const DecodeShape& shape) {
  Destination destination{nullptr, &sink, nullptr};
  Frontier end;
  *decoded = 0;
  if (wanted == 0) return Status::Ok;
  DecodeFrom(tables, words, 8 * (bytes / CodeWordBytes * CodeWordBytes), *bit, wanted, threads, shape, &destination,
             &end);
  *bit = end.bit;
  *decoded = end.outputAt;
  return destination.refused.load(std::memory_order_relaxed) ? Status::WriteFailed : Status::Ok;
}

}  // namespace bryllo::detail
