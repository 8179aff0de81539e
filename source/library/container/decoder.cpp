// The fast decoder: table lookups of up to two codes at a time, and the same
// decode spread over several threads by self-synchronisation.
//
// It gives exactly the bytes and the errors of the reference decoder
// (DecodeStream): the same output for a sound stream, StreamEnded exactly
// when a needed bit lies past the last whole word, never a read past it. The
// tree is one that LoadContainer accepted, so every internal entry has two
// children and every string of bits parses into codes.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "library/bitbuffer.h"
#include "library/container/container.h"
#include "library/sink.h"
#include "platform/workers.h"

namespace bryllo::detail {

namespace {

// ---- Tables ---------------------------------------------------------------

// A node of the walk: a leaf is LeafMark | symbol, an internal node its
// position in the entries.
constexpr uint16_t LeafMark = 0x8000;
static_assert(MaxNodeCount < LeafMark);

// The lookup tables are indexed by the next TableBits stream bits. 2^12
// four-byte entries (16 KiB) stay in the first-level cache, and 12 bits hold
// two codes of most text and binary inputs.
constexpr unsigned TableBits = 12;
constexpr uint32_t TableSize = 1u << TableBits;
constexpr uint64_t TableMask = TableSize - 1;

// An entry of either table: bits 0-7 the bits taken, bits 8-15 the number
// of symbols (0 for a code longer than TableBits), bits 16-31 the symbols
// (first in bits 16-23) or, for a long code, the node reached after
// TableBits bits. The bits taken come first so that the shift of the bit
// buffer, which the next lookup waits for, needs no extraction.
constexpr uint32_t MakeEntry(uint32_t symbols, uint32_t bits, uint32_t count) {
  return bits | count << 8 | symbols << 16;
}
constexpr uint8_t EntryBits(uint32_t entry) { return static_cast<uint8_t>(entry); }
constexpr uint32_t EntryCount(uint32_t entry) { return (entry >> 8) & 0xFF; }
constexpr uint32_t EntryPayload(uint32_t entry) { return entry >> 16; }

// The root is entry 0 of every container that LoadContainer accepts.
constexpr uint16_t RootNode = 0;

struct FastTables {
  uint16_t child[MaxNodeCount][2];  // the node on each branch of an internal node
  unsigned longest;  // the longest code, in bits
  uint32_t single[TableSize];  // one code: the first code of the index bits
  uint32_t pair[TableSize];    // two codes when both fit the index bits, else one
};

// The fast decoder's tables, apart from the step-wise decoder's.

// Enters node `node`, reached by the `depth` low bits `path`, into `single`.
void FillSingle(FastTables* tables, uint16_t node, uint32_t path, unsigned depth) {
  if ((node & LeafMark) != 0 || depth == TableBits) {
    const uint32_t entry = (node & LeafMark) != 0 ? MakeEntry(node & 0xFF, depth, 1)
                                                  : MakeEntry(node, TableBits, 0);
    for (uint32_t high = 0; high < (TableSize >> depth); ++high) tables->single[path | high << depth] = entry;
    return;
  }
  FillSingle(tables, tables->child[node][0], path, depth + 1);
  FillSingle(tables, tables->child[node][1], path | 1u << depth, depth + 1);
}

// Requires a table that LoadContainer accepted with an internal root. The
// recursion is at most TableBits deep.
void BuildTables(const EntryTable& table, FastTables* tables) {
  for (uint32_t k = 0; k < table.nodeCount; ++k) {
    const NodeEntry& entry = table.entries[k];
    if (entry.isLeaf != 0) continue;
    const uint16_t positions[2] = {table.positionOf[entry.child0], table.positionOf[entry.child1]};
    for (int b = 0; b < 2; ++b) {
      const NodeEntry& child = table.entries[positions[b]];
      tables->child[k][b] = child.isLeaf != 0 ? static_cast<uint16_t>(LeafMark | child.symbol) : positions[b];
    }
  }
  FillSingle(tables, RootNode, 0, 0);
  // The second code is looked up in `single` with the bits after the first;
  // it counts only when it ends within the index bits.
  for (uint32_t index = 0; index < TableSize; ++index) {
    const uint32_t first = tables->single[index];
    tables->pair[index] = first;
    if (EntryCount(first) == 0) continue;
    const uint32_t firstBits = EntryBits(first);
    const uint32_t second = tables->single[index >> firstBits];
    if (EntryCount(second) != 0 && firstBits + EntryBits(second) <= TableBits)
      tables->pair[index] = MakeEntry((EntryPayload(first) & 0xFF) | (EntryPayload(second) & 0xFF) << 8,
                                      firstBits + EntryBits(second), 2);
  }
}

// ---- The bit reader ---------------------------------------------------------

// The stream as bytes: stream bit k is bit k mod 8 of byte k / 8, which is
// bit k mod 32 of word k / 32. `end` is the end of the last whole word.
//
// Invariant: the low `count` bits of `buffer` are the next stream bits; every
// bit above them is 0 or the stream bit it stands for, so or-ing a byte in
// again changes nothing. Only the low `count` bits are ever taken.
struct BitReader {
  const uint8_t* base;
  const uint8_t* in;
  const uint8_t* end;
  uint64_t buffer;
  unsigned count;

  uint64_t Position() const { return 8 * static_cast<uint64_t>(in - base) - count; }

  // At least ConsumableBits bits available afterwards. Requires in + 8 <=
  // end and count < 64. The whole bytes that fit are taken, and `count |=
  // ConsumableBits` is their count plus the bits there were: it needs
  // ConsumableBits to be 56, whose low three bits are clear.
  static_assert(ConsumableBits == 56, "Refill's count update is exact only for 56");
  void Refill() {
    uint64_t next;
    memcpy(&next, in, sizeof next);
    buffer |= next << count;
    in += (63 - count) >> 3;
    count |= 56;
  }
  // Takes whole bytes, checked against the end, while there is room; leaves
  // at most 63 bits, as Refill requires.
  void RefillCarefully() {
    while (count < ConsumableBits && in < end) {
      buffer |= static_cast<uint64_t>(*in++) << count;
      count += 8;
    }
  }
  void Take(unsigned bits) {
    buffer >>= bits;
    count -= bits;
  }
};

BitReader ReaderAt(const uint8_t* words, uint64_t streamBytes, uint64_t bit) {
  BitReader reader{words, words + bit / 8, words + streamBytes, 0, 0};
  reader.RefillCarefully();
  reader.Take(static_cast<unsigned>(std::min<uint64_t>(bit % 8, reader.count)));
  return reader;
}

// Walks on from `node` one bit at a time; false when a needed bit lies past
// the end. A walk takes fewer than nodeCount steps in a sound tree.
bool WalkFrom(BitReader* reader, const FastTables& tables, uint16_t node, uint8_t* symbol) {
  while ((node & LeafMark) == 0) {
    if (reader->count == 0) {
      reader->RefillCarefully();
      if (reader->count == 0) return false;
    }
    const unsigned bit = reader->buffer & 1;
    reader->Take(1);
    node = tables.child[node][bit];
  }
  *symbol = static_cast<uint8_t>(node);
  return true;
}

// Decodes one code, checked against the end; false when it does not end
// within the stream.
bool DecodeOne(BitReader* reader, const FastTables& tables, uint8_t* symbol) {
  reader->RefillCarefully();
  if (reader->count < TableBits) return WalkFrom(reader, tables, RootNode, symbol);
  const uint32_t entry = tables.single[reader->buffer & TableMask];
  reader->Take(EntryBits(entry));
  if (EntryCount(entry) != 0) {
    *symbol = static_cast<uint8_t>(EntryPayload(entry));
    return true;
  }
  return WalkFrom(reader, tables, static_cast<uint16_t>(EntryPayload(entry)), symbol);
}

// After a refill ConsumableBits bits are available and a pair lookup takes
// at most TableBits of them, so this many lookups follow each refill
// unchecked.
constexpr unsigned LookupsPerRefill = 4;
static_assert(LookupsPerRefill * TableBits <= ConsumableBits, "the lookups of a round must fit one refill");
// A lookup writes two bytes, so the fast loop runs while this many are left.
constexpr uint64_t FastOutputRoom = 2 * LookupsPerRefill;

// The fast loop: decodes codes while `in` has 8 bytes before `fastEnd` and
// `wanted` - *produced leaves room for a round of lookups. With `Write` the
// symbols go to output[*produced ...]; otherwise they are only counted. A
// code longer than TableBits is finished bit by bit and may read past
// `fastEnd`, never past the stream end; false when it runs past it.
template <bool Write, bool LongCodes>
bool DecodeFastAs(BitReader* reader, const FastTables& tables, const uint8_t* fastEnd, uint8_t* output,
                  uint64_t* produced, uint64_t wanted) {
  uint64_t done = *produced;
  BitReader r = *reader;
  bool ok = true;
  while (wanted - done >= FastOutputRoom && fastEnd - r.in >= 8) {
    r.Refill();
    for (unsigned k = 0; k < LookupsPerRefill; ++k) {
      const uint32_t entry = tables.pair[r.buffer & TableMask];
      r.Take(EntryBits(entry));
      // Without codes longer than the table no entry has the count 0.
      if (LongCodes && EntryCount(entry) == 0) {
        uint8_t symbol;
        if (!WalkFrom(&r, tables, static_cast<uint16_t>(EntryPayload(entry)), &symbol)) {
          ok = false;
          goto finished;
        }
        if constexpr (Write) output[done] = symbol;
        ++done;
        break;
      }
      if constexpr (Write) {
        const uint16_t symbols = static_cast<uint16_t>(EntryPayload(entry));
        memcpy(output + done, &symbols, sizeof symbols);
      }
      done += EntryCount(entry);
    }
  }
finished:
  *reader = r;
  *produced = done;
  return ok;
}

template <bool Write>
bool DecodeFast(BitReader* reader, const FastTables& tables, const uint8_t* fastEnd, uint8_t* output,
                uint64_t* produced, uint64_t wanted) {
  return tables.longest > TableBits
             ? DecodeFastAs<Write, true>(reader, tables, fastEnd, output, produced, wanted)
             : DecodeFastAs<Write, false>(reader, tables, fastEnd, output, produced, wanted);
}

// Decodes `wanted` symbols from `reader` into output[0 .. wanted). False when
// the stream ends first.
bool DecodeSymbols(BitReader* reader, const FastTables& tables, uint8_t* output, uint64_t wanted) {
  uint64_t produced = 0;
  if (!DecodeFast<true>(reader, tables, reader->end, output, &produced, wanted)) return false;
  for (; produced < wanted; ++produced)
    if (!DecodeOne(reader, tables, output + produced)) return false;
  return true;
}

// ---- Several threads ----------------------------------------------------------
//
// The stream is cut into chunks at word boundaries. A chunk's first bit is
// rarely the start of a code, but a decode started anywhere falls into step
// with the true one at the first code start the two share, and from there
// they agree, as decoding from a code start is determined by the bits.
//
//   1. Each chunk but the first decodes a window of codes from its first bit
//      and records where they start.
//   2. Each chunk counts its codes from its first bit across its own end,
//      until a code of its starts where a code of the next chunk's window
//      starts: from there the next chunk's decode is the true one. When it
//      passes the window without meeting it, it decodes the next chunk
//      itself and looks for the chunk after. The first chunk starts at bit
//      0, a true start, and writes its symbols at once.
//   3. Following the meetings from the first chunk gives each chunk that is
//      reached its true first code, its symbol count and so its place in the
//      output; each of them then decodes into its place.
//
// Every meeting is an exact position, so the output never depends on chance:
// a stream that never falls into step is decoded by the first chunk alone.

// Codes recorded at the start of a chunk; a stream that falls into step does
// so within a few dozen codes.
constexpr uint32_t WindowCodes = 4096;

struct Chunk {
  uint64_t firstBit;              // a word boundary
  std::vector<uint64_t> window;   // starts of its first codes, all below the next chunk
  // From step 2: the symbols counted from firstBit up to the meeting, and
  // where the meeting is: code `meetingCode` of chunk `meetingChunk`'s
  // window, or meetingChunk == chunks when the stream ended first.
  uint64_t counted;
  int meetingChunk;
  uint32_t meetingCode;
  // From step 3.
  bool reached;
  uint64_t startBit;
  uint64_t skip;  // symbols of its own before startBit
  uint64_t outputAt;
  uint64_t symbols;
};

struct ParallelDecode {
  const FastTables* tables;
  const uint8_t* words;
  uint64_t streamBytes;
  uint64_t size;
  uint8_t* output;         // the caller's output, or null with a sink
  const PieceSink* sink;   // or null in memory
  int chunks;
  std::vector<Chunk> chunk;
  std::unique_ptr<uint8_t[]> pieces;  // with a sink, SinkPieceBytes per chunk
  std::atomic<bool> sinkFailed{false};

  uint64_t BitsEnd(int k) const { return k < chunks ? chunk[k].firstBit : 8 * streamBytes; }
};

void RecordWindow(void* context, int index) {
  ParallelDecode& job = *static_cast<ParallelDecode*>(context);
  if (index == 0) return;
  Chunk& chunk = job.chunk[index];
  const uint64_t limit = job.BitsEnd(index + 1);
  BitReader reader = ReaderAt(job.words, job.streamBytes, chunk.firstBit);
  // The window's room was reserved by the caller, so no worker allocates.
  uint8_t symbol;
  while (chunk.window.size() < WindowCodes && reader.Position() < limit) {
    chunk.window.push_back(reader.Position());
    if (!DecodeOne(&reader, *job.tables, &symbol)) break;
  }
}

// Step 2 for chunk `index`. The first chunk writes its symbols (at most
// `size`) and stops once it has them all.
// The first chunk's symbols on their way to a sink: gathered in its piece
// buffer, whose first byte is output byte `at`, and handed over when full.
struct PieceWriter {
  const PieceSink* sink;
  uint8_t* buffer;  // SinkPieceBytes long
  uint64_t at = 0;
  uint64_t used = 0;
  bool failed = false;

  bool Flush() {
    if (used != 0 && !sink->Write(at, buffer, static_cast<size_t>(used))) failed = true;
    at += used;
    used = 0;
    return !failed;
  }
  bool Put(uint8_t symbol) {
    buffer[used++] = symbol;
    return used < SinkPieceBytes || Flush();
  }
  // DecodeFast into the buffer, a piece at a time; the same contract.
  bool DecodeFastInto(BitReader* reader, const FastTables& tables, const uint8_t* fastEnd, uint64_t* produced,
                      uint64_t wanted) {
    for (;;) {
      if (SinkPieceBytes - used < 2 * FastOutputRoom && !Flush()) return false;
      const uint64_t room = std::min(SinkPieceBytes, used + (wanted - *produced));
      uint64_t filled = used;
      const bool ok = DecodeFast<true>(reader, tables, fastEnd, buffer, &filled, room);
      *produced += filled - used;
      used = filled;
      if (!ok) return false;
      // Stopped by the end of the fast part or of the wanted symbols, not by
      // a full buffer: the caller goes on code by code.
      if (fastEnd - reader->in < 8 || wanted - *produced < FastOutputRoom) return true;
    }
  }
};

void CountToMeeting(void* context, int index) {
  ParallelDecode& job = *static_cast<ParallelDecode*>(context);
  Chunk& self = job.chunk[index];
  // The first chunk starts on a true code start, so it writes its symbols
  // as it counts them: into the output, or a piece at a time to the sink.
  const bool write = index == 0 && job.output != nullptr;
  PieceWriter pieces{job.sink, job.pieces.get()};
  const bool toSink = index == 0 && job.sink != nullptr;
  const uint64_t wanted = index == 0 ? job.size : ~uint64_t{0};
  BitReader reader = ReaderAt(job.words, job.streamBytes, self.firstBit);
  uint64_t produced = 0;
  int next = index + 1;
  size_t look = 0;  // the first window code of `next` not yet passed
  for (;;) {
    // Up to the next chunk in large steps; every code start passed lies below it.
    const uint8_t* fastEnd = job.words + std::min<uint64_t>(job.BitsEnd(next) / 8, job.streamBytes);
    const bool ok = toSink ? pieces.DecodeFastInto(&reader, *job.tables, fastEnd, &produced, wanted)
                    : write ? DecodeFast<true>(&reader, *job.tables, fastEnd, job.output, &produced, wanted)
                            : DecodeFast<false>(&reader, *job.tables, fastEnd, nullptr, &produced, wanted);
    // A walk that ran past the stream end ends this chunk's count there;
    // for the first chunk that leaves the output short, which is the error.
    if (!ok) break;
    // Then code by code, comparing each start with the next chunk's window.
    bool swallowed = false;
    for (;;) {
      const uint64_t at = reader.Position();
      if (next < job.chunks && at >= job.chunk[next].firstBit) {
        const std::vector<uint64_t>& window = job.chunk[next].window;
        while (look < window.size() && window[look] < at) ++look;
        if (look < window.size() && window[look] == at) {
          self.counted = produced;
          self.meetingChunk = next;
          self.meetingCode = static_cast<uint32_t>(look);
          if (toSink && !pieces.Flush()) job.sinkFailed = true;
          return;
        }
        if (look == window.size()) {
          // Past the window without meeting it: this chunk's decode goes on
          // through the next one.
          ++next;
          look = 0;
          swallowed = true;
          break;
        }
      }
      if (produced == wanted) break;
      uint8_t symbol;
      if (!DecodeOne(&reader, *job.tables, &symbol)) break;  // the stream ends
      if (write) job.output[produced] = symbol;
      if (toSink && !pieces.Put(symbol)) break;
      ++produced;
    }
    if (!swallowed) break;
  }
  if (toSink && !pieces.Flush()) job.sinkFailed = true;
  self.counted = produced;
  self.meetingChunk = job.chunks;
  self.meetingCode = 0;
}

// Decodes `symbols` codes from `reader` a piece at a time into `piece`
// (SinkPieceBytes long), each piece handed to the sink at its place from
// `outputAt` on. False when the stream ends first or the sink refuses.
bool DecodePieces(BitReader* reader, const FastTables& tables, uint8_t* piece, uint64_t symbols, uint64_t outputAt,
                  const PieceSink& sink, bool* sinkFailed) {
  for (uint64_t done = 0; done < symbols;) {
    const uint64_t count = std::min(SinkPieceBytes, symbols - done);
    if (!DecodeSymbols(reader, tables, piece, count)) return false;
    if (!sink.Write(outputAt + done, piece, static_cast<size_t>(count))) {
      *sinkFailed = true;
      return false;
    }
    done += count;
  }
  return true;
}

void DecodeIntoPlace(void* context, int index) {
  ParallelDecode& job = *static_cast<ParallelDecode*>(context);
  const Chunk& chunk = job.chunk[index];
  if (index == 0 || !chunk.reached || chunk.symbols == 0) return;
  BitReader reader = ReaderAt(job.words, job.streamBytes, chunk.startBit);
  // These codes were all counted whole, so the stream holds them.
  if (job.sink == nullptr) {
    DecodeSymbols(&reader, *job.tables, job.output + chunk.outputAt, chunk.symbols);
    return;
  }
  bool sinkFailed = false;
  DecodePieces(&reader, *job.tables, job.pieces.get() + SinkPieceBytes * static_cast<size_t>(index), chunk.symbols,
               chunk.outputAt, *job.sink, &sinkFailed);
  if (sinkFailed) job.sinkFailed = true;
}

Status DecodeInChunks(const FastTables& tables, const uint8_t* words, uint64_t streamBytes, uint64_t size,
                      uint8_t* output, const PieceSink* sink, int chunks) {
  ParallelDecode job{&tables, words, streamBytes, size, output, sink, chunks, std::vector<Chunk>(chunks), nullptr, {false}};
  // Every chunk's piece buffer is taken here, so no worker allocates; its
  // pages are touched only as far as the chunk's pieces fill it.
  if (sink != nullptr) job.pieces.reset(new uint8_t[SinkPieceBytes * static_cast<size_t>(chunks)]);
  const uint64_t wordCount = streamBytes / 4;
  for (int k = 0; k < chunks; ++k) {
    job.chunk[k].firstBit = 32 * (wordCount * k / chunks);
    if (k != 0) job.chunk[k].window.reserve(WindowCodes);
  }

  RunParallel(chunks, RecordWindow, &job);
  RunParallel(chunks, CountToMeeting, &job);

  if (job.sinkFailed) return Status::WriteFailed;
  // Follow the meetings from the first chunk.
  uint64_t total = 0;
  int k = 0;
  job.chunk[0].reached = true;
  job.chunk[0].startBit = 0;
  job.chunk[0].skip = 0;
  for (;;) {
    Chunk& chunk = job.chunk[k];
    chunk.outputAt = total;
    // A chunk that was met at its code `skip` counted `skip` symbols before it.
    chunk.symbols = std::min(chunk.counted - chunk.skip, size - total);
    total += chunk.symbols;
    if (total == size || chunk.meetingChunk == chunks) break;
    Chunk& met = job.chunk[chunk.meetingChunk];
    met.reached = true;
    met.skip = chunk.meetingCode;
    met.startBit = met.window[chunk.meetingCode];
    k = chunk.meetingChunk;
  }
  if (total < size) return Status::DataIncomplete;
  RunParallel(chunks, DecodeIntoPlace, &job);
  return job.sinkFailed ? Status::WriteFailed : Status::Ok;
}

// The longest code of the tree, so that no more than size * longest bits of
// the stream are ever needed.
unsigned LongestCode(const FastTables& tables) {
  struct Pending {
    uint16_t node;
    unsigned depth;
  };
  Pending pending[MaxNodeCount];
  uint32_t count = 0;
  unsigned longest = 0;
  pending[count++] = {RootNode, 0};
  while (count > 0) {
    const Pending p = pending[--count];
    if ((p.node & LeafMark) != 0) {
      longest = std::max(longest, p.depth);
      continue;
    }
    pending[count++] = {tables.child[p.node][0], p.depth + 1};
    pending[count++] = {tables.child[p.node][1], p.depth + 1};
  }
  return longest;
}

// The whole words of the stream that a decode can need when no code is
// longer than `longestCode` bits: uncompressedSize codes at most. Bits after
// them are never read, so trailing bytes cost no time.
uint64_t StreamBytesFor(const EntryTable& table, uint64_t longestCode) {
  const uint64_t wholeWords = 4 * (table.wordBytes / 4);
  const uint64_t neededBits = uint64_t{table.uncompressedSize} * longestCode;
  return std::min(wholeWords, 4 * ((neededBits + 31) / 32));
}

}  // namespace

namespace {
// A leaf as root: the output is one byte value repeated.
Status RepeatSymbol(uint8_t symbol, uint64_t size, uint8_t* output, const PieceSink* sink) {
  if (sink == nullptr) {
    memset(output, symbol, size);
    return Status::Ok;
  }
  std::unique_ptr<uint8_t[]> piece(new uint8_t[SinkPieceBytes]);
  memset(piece.get(), symbol, SinkPieceBytes);
  for (uint64_t done = 0; done < size; done += SinkPieceBytes)
    if (!sink->Write(done, piece.get(), static_cast<size_t>(std::min(SinkPieceBytes, size - done))))
      return Status::WriteFailed;
  return Status::Ok;
}
}  // namespace

Status DecodeStreamFast(const EntryTable& table, uint8_t* output, int threads, uint64_t chunkBytes,
                        const PieceSink* sink) {
  const uint64_t size = table.uncompressedSize;
  if (size == 0) return Status::Ok;
  if (table.entries[0].isLeaf != 0) return RepeatSymbol(table.entries[0].symbol, size, output, sink);
  auto tables = std::make_unique<FastTables>();
  BuildTables(table, tables.get());
  tables->longest = LongestCode(*tables);
  const uint64_t streamBytes = StreamBytesFor(table, tables->longest);
  // One chunk per chunkBytes of the larger of stream and output: a stream of
  // short codes decodes into many times its size, and the output's writing
  // is as much of the work as the stream's reading. Each chunk starts on a
  // word of its own.
  const int wanted = ThreadsFor(std::max(streamBytes, size), std::max(threads, 1), chunkBytes);
  const int chunks = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(wanted), streamBytes / 4));
  if (chunks <= 1) {
    BitReader reader = ReaderAt(table.words, streamBytes, 0);
    if (sink == nullptr) return DecodeSymbols(&reader, *tables, output, size) ? Status::Ok : Status::DataIncomplete;
    std::unique_ptr<uint8_t[]> piece(new uint8_t[SinkPieceBytes]);
    bool sinkFailed = false;
    if (DecodePieces(&reader, *tables, piece.get(), size, 0, *sink, &sinkFailed)) return Status::Ok;
    return sinkFailed ? Status::WriteFailed : Status::DataIncomplete;
  }
  return DecodeInChunks(*tables, table.words, streamBytes, size, output, sink, chunks);
}

// ---- Step-wise decoding ----------------------------------------------------------
//
// One tree walk per code, one bit per step, as the reference decoder walks:
// a code is taken only once its last bit is known to lie in a whole word, so
// a stop leaves *bit at the start of the code that did not fit. The fast
// decoder's tables of the same name live in this file's unnamed namespace,
// so these are named from the global one.

struct DecodeTables {
  uint16_t child[MaxNodeCount][2];  // the node on each branch: a position, or LeafMark | symbol
};

void DecodeTablesRelease::operator()(DecodeTables* tables) const noexcept { delete tables; }

DecodeTablesPtr MakeDecodeTables(const EntryTable& table) {
  DecodeTablesPtr tables(new (std::nothrow) DecodeTables);
  if (!tables) return tables;
  for (uint32_t k = 0; k < table.nodeCount; ++k) {
    const NodeEntry& entry = table.entries[k];
    if (entry.isLeaf != 0) continue;
    const uint16_t children[2] = {entry.child0, entry.child1};
    for (int branch = 0; branch < 2; ++branch) {
      const NodeEntry& child = table.entries[table.positionOf[children[branch]]];
      tables->child[k][branch] = child.isLeaf != 0 ? static_cast<uint16_t>(LeafMark | child.symbol)
                                                   : table.positionOf[children[branch]];
    }
  }
  return tables;
}

uint64_t DecodeAvailable(const DecodeTables& tables, const uint8_t* stream, uint64_t bytes, uint64_t* bit,
                         uint8_t* out, uint64_t wanted) {
  const uint64_t streamBits = 8 * (bytes / 4 * 4);
  uint64_t at = *bit;
  uint64_t done = 0;
  while (done < wanted) {
    uint64_t next = at;
    uint16_t node = RootNode;
    while ((node & LeafMark) == 0) {
      if (next >= streamBits) {
        *bit = at;
        return done;
      }
      // Stream bit k is bit k mod 8 of byte k / 8, as the little-endian words hold it.
      const unsigned branch = (stream[next / 8] >> (next % 8)) & 1u;
      ++next;
      node = tables.child[node][branch];
    }
    out[done++] = static_cast<uint8_t>(node);
    at = next;
  }
  *bit = at;
  return done;
}

}  // namespace bryllo::detail
