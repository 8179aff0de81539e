// The fast decoder against the reference one: the same bytes and the same
// error for any thread count and any shape of cursors, segments and leads,
// on streams whose segment boundaries fall inside codes and on them, on
// streams that never fall into step, on deep trees, on trees and words made
// at random; the same bytes before the words run out; a sink that refuses a
// piece gets none after it; and the cursor loop against its limits and the
// checked step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "library/decode/decoders.h"
#include "library/decode/decoding.h"
#include "library/encode/coder.h"
#include "library/format/check.h"
#include "library/format/container.h"
#include "container_builder.h"
#include "decoder_inputs.h"
#include "gathering_sink.h"
#include "library/sink.h"
#include "memory_codec.h"

using namespace container_builder;
using testing_support::Caterpillar;
using testing_support::Drawn;
using testing_support::Geometric;
using testing_support::Input;

namespace {

constexpr int ThreadCounts[] = {1, 2, 3, 8, 16};
// Segments of a few dozen bits: every thread and cursor gets a segment of
// its own however short the stream, so meetings run on these small inputs.
constexpr DecodeShape SmallShape{/*cursors=*/4, /*segmentBits=*/256, /*leadCodes=*/64, /*alignGuesses=*/true};

struct Decoded {
  Status error;
  Bytes bytes;  // on DataIncomplete, the bytes decoded before the words ran out
  bool everyByteOnce = true;  // in pieces: each byte handed over exactly once
  uint64_t endBit = 0;        // on Ok: the bit after the last code
  uint64_t hash = 0;          // on Ok: the check's hash, fed by the decoder (of the bytes whole for the reference)
  // No run of the fast loop left a cursor within FastTailBits of the
  // stream's end, past which its loads would read outside the stream.
  bool fastLoopInside = true;
};

uint64_t HashOfWhole(const Bytes& bytes) {
  const CheckHashPtr hash = MakeCheckHash();
  HashPiece(*hash, bytes.data(), bytes.size());
  return HashValue(*hash);
}

bool FastLoopInside(const DecodeCounts& counts) {
  return counts.furthestFastBit == 0 || counts.furthestFastBit + FastTailBits <= counts.streamBits;
}

DecodeShape Counted(DecodeShape shape, DecodeCounts* counts) {
  shape.counts = counts;
  return shape;
}

// Decodes a copy of exactly the container's size (so the address sanitizer
// sees a read past its end) into zeros; threads == 0 asks for the reference
// decoder. The bytes are kept on an error too: on DataIncomplete they are
// the ones decoded before the words ran out.
Decoded Decode(const Bytes& container, int threads, const DecodeShape& shape = SmallShape) {
  std::vector<uint8_t> block(container);
  LoadedContainer table;
  Decoded result{LoadContainer(block.data(), block.size(), &table), {}};
  if (result.error != Status::Ok) return result;
  result.bytes.assign(table.uncompressedSize, 0);
  const CheckHashPtr hash = MakeCheckHash();
  Destination into{.memory = result.bytes.data(), .hash = hash.get()};
  DecodeCounts counts;
  result.error = threads == 0 ? DecodeStream(table, result.bytes.data(), &result.endBit)
                              : DecodeStreamFast(table, into, threads, Counted(shape, &counts), &result.endBit);
  result.fastLoopInside = FastLoopInside(counts);
  if (result.error != Status::Ok) return result;
  result.hash = threads == 0 ? HashOfWhole(result.bytes) : HashValue(*hash);
  return result;
}

// The fast decoder handing its bytes to a sink in pieces, gathered into one
// result, with whether each byte was handed over exactly once. Bytes never
// handed over read as zeros, as the reference leaves them.
Decoded DecodeToSink(const Bytes& container, int threads, const DecodeShape& shape = SmallShape) {
  std::vector<uint8_t> block(container);
  LoadedContainer table;
  Decoded result{LoadContainer(block.data(), block.size(), &table), {}};
  if (result.error != Status::Ok) return result;
  testing_support::GatheringSink gathered(table.uncompressedSize);
  const bryllo::Sink sink = gathered.Sink();
  const CheckHashPtr hash = MakeCheckHash();
  Destination pieces{.sink = &sink, .hash = hash.get()};
  DecodeCounts counts;
  result.error = DecodeStreamFast(table, pieces, threads, Counted(shape, &counts), &result.endBit);
  result.fastLoopInside = FastLoopInside(counts);
  if (result.error == Status::Ok) result.hash = HashValue(*hash);
  // Pieces come in output order, so on DataIncomplete the bytes handed over
  // are the ones decoded before the words ran out; none comes twice.
  for (size_t k = 0; k < gathered.times.size(); ++k) {
    if (gathered.times[k] > 1 || (result.error == Status::Ok && gathered.times[k] != 1)) result.everyByteOnce = false;
    if (gathered.times[k] == 0) gathered.bytes[k] = 0;
  }
  result.bytes = gathered.bytes;
  return result;
}

// Every thread count gives the reference decoder's result, into memory and
// in pieces.
void ExpectSameAsReference(const Bytes& container, const std::string& name, const DecodeShape& shape = SmallShape,
                           std::span<const int> threadCounts = ThreadCounts) {
  const Decoded reference = Decode(container, 0);
  for (int threads : threadCounts) {
    const Decoded fast = Decode(container, threads, shape);
    EXPECT_EQ(fast.error, reference.error) << name << ", " << threads << " threads";
    EXPECT_TRUE(fast.bytes == reference.bytes) << name << ", " << threads << " threads";
    EXPECT_EQ(fast.endBit, reference.endBit) << name << ", " << threads << " threads";
    EXPECT_EQ(fast.hash, reference.hash) << name << ", " << threads << " threads";
    EXPECT_TRUE(fast.fastLoopInside) << name << ", " << threads << " threads";
    const Decoded pieces = DecodeToSink(container, threads, shape);
    EXPECT_EQ(pieces.endBit, reference.endBit) << name << ", " << threads << " threads, in pieces";
    EXPECT_EQ(pieces.hash, reference.hash) << name << ", " << threads << " threads, in pieces";
    EXPECT_EQ(pieces.error, reference.error) << name << ", " << threads << " threads, in pieces";
    EXPECT_TRUE(pieces.bytes == reference.bytes) << name << ", " << threads << " threads, in pieces";
    EXPECT_TRUE(pieces.everyByteOnce) << name << ", " << threads << " threads, in pieces";
    EXPECT_TRUE(pieces.fastLoopInside) << name << ", " << threads << " threads, in pieces";
  }
}


}  // namespace

TEST(FastDecoder, SameBytesAsTheReferenceForEveryThreadCount) {
  const std::vector<double> geometric = Geometric(256, 0.85);
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"one byte", Bytes{'x'}},
      {"two values, a few bytes", Raw("abbabab")},
      {"skewed text-like bytes", Drawn(200000, 1, geometric)},
      // Every code 8 bits long: each word boundary is a code start.
      {"all 256 values evenly", Drawn(100000, 2, std::vector<double>(256, 1.0))},
      // Every code 3 bits long: a chunk that starts off a multiple of 3 never
      // falls into step, so its predecessor must decode it.
      {"eight values evenly, never in step", Drawn(100000, 3, std::vector<double>(8, 1.0))},
      // Codes up to 24 bits, longer than one table lookup, often across a
      // chunk boundary.
      {"deep tree", Drawn(100000, 4, testing_support::FibonacciWeights(25))},
      {"deep tree, rare long codes", Drawn(60000, 5, testing_support::FibonacciWeights(40))},
  };
  for (const Case& c : cases) {
    const Bytes container = testing_support::CompressInMemory(c.input);
    ExpectSameAsReference(container, c.name);
    EXPECT_TRUE(Decode(container, 8).bytes == c.input) << c.name;
  }
}

TEST(FastDecoder, WordsThatRunOutGiveTheSameError) {
  const Bytes input = Drawn(50000, 6, testing_support::FibonacciWeights(20));
  const Bytes container = testing_support::CompressInMemory(input);
  // Cut the container inside its last words, at each byte, and far short.
  for (size_t cut : {1, 2, 3, 4, 5, 7, 9, 13, 100, 10000}) {
    const Bytes shorter(container.begin(), container.end() - cut);
    const Decoded fast = Decode(shorter, 3);
    EXPECT_EQ(fast.error, Status::DataIncomplete) << "cut " << cut;
    ExpectSameAsReference(shorter, "cut " + std::to_string(cut));
  }
  // Bytes after the last needed word are never read.
  ExpectSameAsReference(container + Bytes(1000, 0xFF), "trailing bytes");
}

// Trees of every shape, caterpillars up to 255 bits deep among them, over
// words at random: sound or short, the fast decoder agrees with the
// reference, on where the stream ends too. The trees are built by hand, so
// their entry order and ids are not the writer's, and in every other round
// the leaves share a few byte values, so one value has codes of several
// lengths.
TEST(FastDecoder, RandomTreesAndWordsAgreeWithTheReference) {
  std::mt19937 random(77);
  for (int round = 0; round < 300; ++round) {
    const int leaves = 2 + static_cast<int>(random() % 255);
    std::vector<uint16_t> leafIds(256);
    std::iota(leafIds.begin(), leafIds.end(), 0);
    std::shuffle(leafIds.begin(), leafIds.end(), random);
    leafIds.resize(leaves);
    // Merge pairs from a pool; caterpillar rounds always take the newest
    // node, which makes the tree as deep as it has leaves.
    const bool caterpillar = round % 3 == 0;
    std::vector<uint16_t> pool(leafIds);
    std::vector<Bytes> internals;
    uint16_t nextId = 257;
    while (pool.size() > 1) {
      const size_t a = caterpillar ? pool.size() - 1 : random() % pool.size();
      const uint16_t first = pool[a];
      pool.erase(pool.begin() + a);
      const size_t b = caterpillar ? 0 : random() % pool.size();
      const uint16_t second = pool[b];
      pool.erase(pool.begin() + b);
      internals.push_back(Internal(nextId, first, second));
      pool.push_back(nextId++);
    }
    // The root (the last merge) comes first; the rest in random order.
    std::vector<Bytes> rest(internals.begin(), internals.end() - 1);
    const bool sharedValues = round % 2 == 1;
    for (uint16_t id : leafIds)
      rest.push_back(sharedValues ? Entry(id, 0, 0, static_cast<uint8_t>('a' + random() % 3), 1) : Leaf(id));
    std::shuffle(rest.begin(), rest.end(), random);
    const uint32_t size = random() % 30000;
    const uint32_t words = random() % 3000;
    Bytes container = Header(size, static_cast<uint16_t>(rest.size() + 1)) + internals.back();
    for (const Bytes& entry : rest) container = container + entry;
    for (uint32_t w = 0; w < words; ++w) container = container + Word(static_cast<uint32_t>(random()));
    ExpectSameAsReference(container, "round " + std::to_string(round));
  }
}

namespace {


std::vector<Input> CursorInputs() {
  const std::vector<double> geometric = Geometric(256, 0.85);
  using testing_support::CompressInMemory;
  return {
      {"text-like bytes", CompressInMemory(Drawn(30000, 11, geometric))},
      // Every code 3 (or 5) bits: a guess off a multiple of 3 (or 5) never
      // falls into step.
      {"eight values evenly, codes of 3 bits", CompressInMemory(Drawn(20000, 12, std::vector<double>(8, 1.0)))},
      {"32 values evenly, codes of 5 bits", CompressInMemory(Drawn(20000, 13, std::vector<double>(32, 1.0)))},
      {"codes of 40 bits and more", Caterpillar(/*depth=*/60, /*size=*/2000, /*words=*/3000, 14)},
      {"two-symbol tree", CompressInMemory(Drawn(20000, 15, {1, 1}))},
      {"one-leaf tree", CompressInMemory(Bytes(5000, 'q'))},
      {"skewed, codes of 1 to 3 bits", CompressInMemory(Drawn(40000, 16, {4, 2, 1, 1}))},
  };
}

// 1, 2 and every thread the machine may give.
constexpr int CursorThreadCounts[] = {1, 2, 16};

}  // namespace

TEST(CursorDecoder, EveryShapeGivesTheReferenceBytes) {
  struct Shape {
    const char* name;
    DecodeShape shape;
  };
  const Shape shapes[] = {
      {"the usual shape", DecodeShape{}},
      {"small segments", SmallShape},
      // Segment starts at no multiple of any code length: codes straddle them.
      {"segments of 37 bits, unaligned", {/*cursors=*/4, /*segmentBits=*/37, /*leadCodes=*/64, false}},
      // A lead of one code meets only a guess that is a true start.
      {"a lead of one code", {/*cursors=*/4, /*segmentBits=*/64, /*leadCodes=*/1, false}},
      {"eight cursors, leads of 4 codes", {/*cursors=*/8, /*segmentBits=*/100, /*leadCodes=*/4, false}},
      {"one cursor, many chunks", {/*cursors=*/1, /*segmentBits=*/64, /*leadCodes=*/8, true}},
      {"five cursors, aligned guesses", {/*cursors=*/5, /*segmentBits=*/200, /*leadCodes=*/16, true}},
  };
  for (const Input& input : CursorInputs())
    for (const Shape& s : shapes)
      ExpectSameAsReference(input.container, std::string(input.name) + ", " + s.name, s.shape, CursorThreadCounts);
}

// Segment ends at every bit of a short stream's first and last words, so
// that meetings fall exactly on a segment end and on the very last code.
TEST(CursorDecoder, MeetingsAtEverySegmentEnd) {
  std::vector<double> weights = {8, 4, 2, 1, 1, 3, 5};
  const Bytes container = testing_support::CompressInMemory(Drawn(300, 17, weights));
  const int threadCounts[] = {1, 2};
  for (uint64_t segmentBits = 1; segmentBits <= 80; ++segmentBits)
    for (int cursors : {2, 5})
      for (uint32_t lead : {1u, 3u, 64u}) {
        const DecodeShape shape{cursors, segmentBits, lead, false};
        ExpectSameAsReference(container,
                              "segments of " + std::to_string(segmentBits) + " bits, " + std::to_string(cursors) +
                                  " cursors, lead " + std::to_string(lead),
                              shape, threadCounts);
      }
}

// Cut at each byte of the words: DataIncomplete where the reference gives
// it, and the same bytes before it, for every thread count and shape.
TEST(CursorDecoder, WordsCutAnywhereGiveTheReferenceBytesAndError) {
  const std::vector<double> geometric = Geometric(40, 0.8);
  const Input inputs[] = {
      {"text-like bytes", testing_support::CompressInMemory(Drawn(1500, 18, geometric))},
      {"codes of 40 bits and more", Caterpillar(/*depth=*/60, /*size=*/100, /*words=*/160, 19)},
  };
  const DecodeShape shapes[] = {SmallShape, {/*cursors=*/3, /*segmentBits=*/29, /*leadCodes=*/2, false}};
  for (const Input& input : inputs) {
    LoadedContainer table;
    ASSERT_EQ(LoadContainer(input.container.data(), input.container.size(), &table), Status::Ok);
    for (uint64_t cut = 1; cut <= table.wordBytes; ++cut) {
      const Bytes shorter(input.container.begin(), input.container.end() - static_cast<ptrdiff_t>(cut));
      for (const DecodeShape& shape : shapes)
        ExpectSameAsReference(shorter, std::string(input.name) + ", cut " + std::to_string(cut), shape,
                              CursorThreadCounts);
    }
  }
}

// A sink that refuses only its i-th piece: the decode stops with
// WriteFailed, no piece is handed over after it, and the ones before are
// the output's first bytes.
TEST(CursorDecoder, NoPieceAfterASinkRefusal) {
  const std::vector<double> geometric = Geometric(256, 0.85);
  struct Case {
    const char* name;
    Bytes input;
    DecodeShape shape;
  };
  const Case cases[] = {
      {"one value, several pieces", Bytes(3 * SinkPieceBytes / 2 + 7, 'z'), DecodeShape{}},
      {"many chunks", Drawn(100000, 20, geometric), SmallShape},
      {"a few chunks of the usual size", Drawn(700000, 21, geometric), DecodeShape{}},
  };
  struct Recorded {
    std::mutex lock;
    uint64_t calls = 0;
    uint64_t refuse = 0;  // the call that refuses, counted from 1; 0: none
    uint64_t end = 0;     // bytes handed over so far, which come in output order
    bool inOrder = true;
    Bytes bytes;
  };
  const auto write = [](void* context, uint64_t offset, const uint8_t* data, size_t length) {
    auto& r = *static_cast<Recorded*>(context);
    std::lock_guard<std::mutex> guard(r.lock);
    ++r.calls;
    if (r.calls == r.refuse) return false;
    if (offset != r.end) r.inOrder = false;
    r.bytes.insert(r.bytes.end(), data, data + length);
    r.end = offset + length;
    return true;
  };
  for (const Case& c : cases) {
    const Bytes container = testing_support::CompressInMemory(c.input);
    LoadedContainer table;
    ASSERT_EQ(LoadContainer(container.data(), container.size(), &table), Status::Ok);
    for (int threads : CursorThreadCounts) {
      Recorded all;
      const bryllo::Sink counting{write, &all};
      Destination allPieces{.sink = &counting};
      ASSERT_EQ(DecodeStreamFast(table, allPieces, threads, c.shape), Status::Ok) << c.name;
      ASSERT_TRUE(all.inOrder && all.bytes == c.input) << c.name;
      ASSERT_GE(all.calls, 2u) << c.name;
      for (uint64_t refuse : {uint64_t{1}, all.calls / 2 + 1, all.calls}) {
        Recorded r;
        r.refuse = refuse;
        const bryllo::Sink refusing{write, &r};
        Destination pieces{.sink = &refusing};
        const std::string name = std::string(c.name) + ", " + std::to_string(threads) + " threads, refusing piece " +
                                 std::to_string(refuse) + " of " + std::to_string(all.calls);
        EXPECT_EQ(DecodeStreamFast(table, pieces, threads, c.shape), Status::WriteFailed) << name;
        EXPECT_EQ(r.calls, refuse) << name;
        EXPECT_TRUE(r.inOrder) << name;
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), c.input.begin())) << name;
      }
    }
  }
}

// On ordinary data the true decode meets nearly every guessed cursor where
// its lead starts. A scan of the lead that missed its meetings would
// still give the right bytes, by decoding every segment a second time.
TEST(CursorDecoder, OrdinaryDataMeetsItsGuessesAndRarelyFallsBack) {
  struct Case {
    const char* name;
    Bytes input;
    DecodeShape shape;
  };
  const Case cases[] = {
      {"text-like bytes", Drawn(700000, 31, Geometric(256, 0.85)), DecodeShape{}},
      {"all 256 values evenly", Drawn(400000, 32, std::vector<double>(256, 1.0)), DecodeShape{}},
      {"skewed, codes of 1 to 3 bits", Drawn(1500000, 33, {4, 2, 1, 1}), DecodeShape{}},
      {"text-like bytes, small segments", Drawn(30000, 34, Geometric(256, 0.85)), SmallShape},
  };
  for (const Case& c : cases) {
    const Bytes container = testing_support::CompressInMemory(c.input);
    std::vector<uint8_t> block(container);
    LoadedContainer table;
    ASSERT_EQ(LoadContainer(block.data(), block.size(), &table), Status::Ok);
    for (int threads : {1, 4}) {
      DecodeCounts counts;
      Bytes output(c.input.size());
      Destination into{.memory = output.data()};
      ASSERT_EQ(DecodeStreamFast(table, into, threads, Counted(c.shape, &counts)), Status::Ok) << c.name;
      EXPECT_TRUE(output == c.input) << c.name;
      // At least one guessed segment per chunk after the first.
      const uint64_t chunkBits = c.shape.segmentBits * static_cast<uint64_t>(c.shape.cursors);
      EXPECT_GE(counts.meetings, counts.streamBits / chunkBits) << c.name << ", " << threads << " threads";
      EXPECT_LE(counts.fallbacks * 100, counts.meetings) << c.name << ", " << threads << " threads";
    }
  }
}

// A buffer holds a byte for every stream bit of its chunk. One thread keeps
// the usual shape's chunks; dozens of threads get smaller ones, so that
// their buffers together stay within the bound. 2 MB of 8-bit codes make
// enough chunks of the usual shape for every thread to take two buffers.
TEST(CursorDecoder, TheBuffersOfEveryThreadCountStayWithinTheBound) {
  const Bytes input = Drawn(2000000, 35, std::vector<double>(256, 1.0));
  const Bytes container = testing_support::CompressInMemory(input);
  std::vector<uint8_t> block(container);
  LoadedContainer table;
  ASSERT_EQ(LoadContainer(block.data(), block.size(), &table), Status::Ok);
  const DecodeShape usual;
  for (int threads : {1, 4, 15, 64}) {
    DecodeCounts counts;
    Bytes output(input.size());
    Destination into{.memory = output.data()};
    ASSERT_EQ(DecodeStreamFast(table, into, threads, Counted(usual, &counts)), Status::Ok);
    EXPECT_TRUE(output == input) << threads << " threads";
    EXPECT_LE(counts.bufferMemory, BufferMemoryBytes) << threads << " threads";
    if (threads == 1) {
      EXPECT_GE(counts.bufferMemory, usual.segmentBits * static_cast<uint64_t>(usual.cursors));
    }
  }
}

// A tree and a stream on which a guess from some bits never falls into step
// and the true decode takes three codes for each of the guess's: past a
// lead of W codes it has taken more than the 2 W + 64 codes its prefix
// has room for, and decodes the segment itself before the room runs out.
//
// The stream repeats 001010. From bit 0 the true decode takes 00 101 00 01
// 01 00 ... (codes of 2 and 3 bits); from a bit 4 past a multiple of 6 a
// guess takes codes of 6 bits (100010 100010 ...), at bits where the true
// decode starts none.
TEST(CursorDecoder, ATrueDecodeThatOutrunsItsPrefixRoomDecodesTheSegment) {
  //   root 257 -0-> 258 -0-> leaf 5 "00",   258 -1-> leaf 1 "01"
  //   root 257 -1-> 259 -1-> leaf 4 "11",   259 -0-> 260 -1-> leaf 6 "101"
  //   260 -0-> 261 -1-> leaf 2 "1001",      261 -0-> 262 -0-> leaf 7 "10000"
  //   262 -1-> 263 -0-> leaf 3 "100010",    263 -1-> leaf 0 "100011"
  const Bytes entries = Internal(257, 258, 259) + Internal(258, 5, 1) + Internal(259, 260, 4) +
                        Internal(260, 261, 6) + Internal(261, 262, 2) + Internal(262, 7, 263) +
                        Internal(263, 3, 0) + Leaf(0) + Leaf(1) + Leaf(2) + Leaf(3) + Leaf(4) + Leaf(5) + Leaf(6) +
                        Leaf(7);
  constexpr uint32_t Words = 2000;
  const char pattern[] = "001010";
  Bytes words;
  for (uint32_t w = 0; w < Words; ++w) {
    uint32_t word = 0;
    for (uint32_t b = 0; b < 32; ++b) word |= uint32_t{pattern[(32 * w + b) % 6] == '1'} << b;
    words = words + Word(word);
  }
  // No code is longer than 6 bits, so the words hold at least this many.
  const uint32_t size = 32 * Words / 6 - 1;
  const Bytes container = Header(size, 15) + entries + words;
  // Segments of 1204 bits: every third starts 4 bits past a multiple of 6.
  // Leads of 128 codes of 6 bits fit inside a segment; the prefix has
  // room for 2 * 128 + 64 = 320 codes, and the true decode would take 381
  // before it passed the lead.
  const DecodeShape shape{/*cursors=*/4, /*segmentBits=*/1204, /*leadCodes=*/128, /*alignGuesses=*/false};
  ExpectSameAsReference(container, "codes of 2 and 3 bits against codes of 6", shape, CursorThreadCounts);
  std::vector<uint8_t> block(container);
  LoadedContainer table;
  ASSERT_EQ(LoadContainer(block.data(), block.size(), &table), Status::Ok);
  DecodeCounts counts;
  Bytes output(size);
  Destination into{.memory = output.data()};
  ASSERT_EQ(DecodeStreamFast(table, into, 1, Counted(shape, &counts)), Status::Ok);
  EXPECT_GT(counts.fullPrefixes, 0u);
  EXPECT_EQ(counts.fullPrefixes, counts.fallbacks);
}
