// The fast decoder against the reference one: the same bytes and the same
// error for any thread count and any shape of cursors, segments and windows,
// on streams whose segment boundaries fall inside codes and on them, on
// streams that never fall into step, on deep trees, on trees and words made
// at random; the same bytes before the words run out; a sink that refuses a
// piece gets none after it; and the step-wise decode fed a piece at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "library/coder/coder.h"
#include "library/container/check.h"
#include "library/container/container.h"
#include "container_builder.h"
#include "gathering_sink.h"
#include "library/sink.h"
#include "memory_codec.h"

using namespace container_builder;

namespace {

constexpr int ThreadCounts[] = {1, 2, 3, 8, 16};
// Segments of a few dozen bits: every thread and cursor gets a segment of
// its own however short the stream, so meetings run on these small inputs.
constexpr DecodeShape SmallShape{/*cursors=*/4, /*segmentBits=*/256, /*windowCodes=*/64, /*alignGuesses=*/true};

struct Decoded {
  Status error;
  Bytes bytes;  // on DataIncomplete, the bytes decoded before the words ran out
  bool everyByteOnce = true;  // in pieces: each byte handed over exactly once
  uint64_t endBit = 0;        // on Ok: the bit after the last code
  uint64_t hash = 0;          // on Ok: the check's hash, fed by the decoder (of the bytes whole for the reference)
};

uint64_t HashOfWhole(const Bytes& bytes) {
  const CheckHashPtr hash = MakeCheckHash();
  HashPiece(*hash, bytes.data(), bytes.size());
  return HashValue(*hash);
}

// Decodes a copy of exactly the container's size (so the address sanitizer
// sees a read past its end) into zeros; threads == 0 asks for the reference
// decoder. The bytes are kept on an error too: on DataIncomplete they are
// the ones decoded before the words ran out.
Decoded Decode(const Bytes& container, int threads, const DecodeShape& shape = SmallShape) {
  std::vector<uint8_t> block(container);
  EntryTable table;
  Decoded result{LoadContainer(block.data(), block.size(), &table), {}};
  if (result.error != Status::Ok) return result;
  result.bytes.assign(table.uncompressedSize, 0);
  const CheckHashPtr hash = MakeCheckHash();
  DecodeExtras extras{hash.get()};
  result.error = threads == 0 ? DecodeStream(table, result.bytes.data(), &result.endBit)
                              : DecodeStreamFast(table, result.bytes.data(), threads, shape, nullptr, &extras);
  if (result.error != Status::Ok) return result;
  result.hash = threads == 0 ? HashOfWhole(result.bytes) : HashValue(*hash);
  if (threads != 0) result.endBit = extras.endBit;
  return result;
}

// The fast decoder handing its bytes to a sink in pieces, gathered into one
// result, with whether each byte was handed over exactly once. Bytes never
// handed over read as zeros, as the reference leaves them.
Decoded DecodeToSink(const Bytes& container, int threads, const DecodeShape& shape = SmallShape) {
  std::vector<uint8_t> block(container);
  EntryTable table;
  Decoded result{LoadContainer(block.data(), block.size(), &table), {}};
  if (result.error != Status::Ok) return result;
  testing_support::GatheringSink gathered(table.uncompressedSize);
  const bryllo::Sink sink = gathered.Sink();
  const PieceSink pieces{&sink, 0};
  const CheckHashPtr hash = MakeCheckHash();
  DecodeExtras extras{hash.get()};
  result.error = DecodeStreamFast(table, nullptr, threads, shape, &pieces, &extras);
  if (result.error == Status::Ok) {
    result.endBit = extras.endBit;
    result.hash = HashValue(*hash);
  }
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
    const Decoded pieces = DecodeToSink(container, threads, shape);
    EXPECT_EQ(pieces.endBit, reference.endBit) << name << ", " << threads << " threads, in pieces";
    EXPECT_EQ(pieces.hash, reference.hash) << name << ", " << threads << " threads, in pieces";
    EXPECT_EQ(pieces.error, reference.error) << name << ", " << threads << " threads, in pieces";
    EXPECT_TRUE(pieces.bytes == reference.bytes) << name << ", " << threads << " threads, in pieces";
    EXPECT_TRUE(pieces.everyByteOnce) << name << ", " << threads << " threads, in pieces";
  }
}

// Weights of `values` byte values, each `ratio` times the one before.
std::vector<double> Geometric(int values, double ratio) {
  std::vector<double> weights;
  for (int v = 0; v < values; ++v) weights.push_back(std::pow(ratio, v));
  return weights;
}

Bytes Drawn(size_t length, uint32_t seed, const std::vector<double>& weights) {
  std::mt19937 random(seed);
  std::discrete_distribution<int> value(weights.begin(), weights.end());
  Bytes bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(value(random));
  return bytes;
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
// reference. The trees are built by hand, so their entry order and ids are
// not the writer's.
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
    for (uint16_t id : leafIds) rest.push_back(Leaf(id));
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

// A caterpillar tree `depth` internal entries deep over the values 0 ..
// depth: value v has the code of v one bits and a zero, the last two the
// codes of depth ones and of depth - 1 ones and a zero. Words that are
// mostly ones make codes of 40 bits and more.
Bytes Caterpillar(uint16_t depth, uint32_t size, uint32_t words, uint32_t seed) {
  Bytes container = Header(size, static_cast<uint16_t>(2 * depth + 1));
  for (uint16_t k = 0; k < depth; ++k) {
    const uint16_t deeper = k + 1 == depth ? depth : static_cast<uint16_t>(257 + k + 1);
    container = container + Internal(static_cast<uint16_t>(257 + k), /*child0=*/k, /*child1=*/deeper);
  }
  for (uint16_t v = 0; v <= depth; ++v) container = container + Leaf(v);
  std::mt19937 random(seed);
  for (uint32_t w = 0; w < words; ++w)
    container = container + Word(w % 2 == 0 ? ~(1u << (random() % 32)) : 0xFFFFFFFFu);
  return container;
}

struct Input {
  const char* name;
  Bytes container;
};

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
      {"segments of 37 bits, unaligned", {/*cursors=*/4, /*segmentBits=*/37, /*windowCodes=*/64, false}},
      // A window of one code meets only a guess that is a true start.
      {"a window of one code", {/*cursors=*/4, /*segmentBits=*/64, /*windowCodes=*/1, false}},
      {"eight cursors, windows of 4 codes", {/*cursors=*/8, /*segmentBits=*/100, /*windowCodes=*/4, false}},
      {"one cursor, many chunks", {/*cursors=*/1, /*segmentBits=*/64, /*windowCodes=*/8, true}},
      {"five cursors, aligned guesses", {/*cursors=*/5, /*segmentBits=*/200, /*windowCodes=*/16, true}},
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
      for (uint32_t window : {1u, 3u, 64u}) {
        const DecodeShape shape{cursors, segmentBits, window, false};
        ExpectSameAsReference(container,
                              "segments of " + std::to_string(segmentBits) + " bits, " + std::to_string(cursors) +
                                  " cursors, window " + std::to_string(window),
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
  const DecodeShape shapes[] = {SmallShape, {/*cursors=*/3, /*segmentBits=*/29, /*windowCodes=*/2, false}};
  for (const Input& input : inputs) {
    EntryTable table;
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
    EntryTable table;
    ASSERT_EQ(LoadContainer(container.data(), container.size(), &table), Status::Ok);
    for (int threads : CursorThreadCounts) {
      Recorded all;
      const bryllo::Sink counting{write, &all};
      const PieceSink allPieces{&counting, 0};
      ASSERT_EQ(DecodeStreamFast(table, nullptr, threads, c.shape, &allPieces), Status::Ok) << c.name;
      ASSERT_TRUE(all.inOrder && all.bytes == c.input) << c.name;
      ASSERT_GE(all.calls, 2u) << c.name;
      for (uint64_t refuse : {uint64_t{1}, all.calls / 2 + 1, all.calls}) {
        Recorded r;
        r.refuse = refuse;
        const bryllo::Sink refusing{write, &r};
        const PieceSink pieces{&refusing, 0};
        const std::string name = std::string(c.name) + ", " + std::to_string(threads) + " threads, refusing piece " +
                                 std::to_string(refuse) + " of " + std::to_string(all.calls);
        EXPECT_EQ(DecodeStreamFast(table, nullptr, threads, c.shape, &pieces), Status::WriteFailed) << name;
        EXPECT_EQ(r.calls, refuse) << name;
        EXPECT_TRUE(r.inOrder) << name;
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), c.input.begin())) << name;
      }
    }
  }
}

// The step-wise decode fed the words a few bytes at a time, and asked for a
// few codes at a time, gives the reference's bytes, and stops for good
// exactly where the reference gives DataIncomplete.
TEST(StepwiseDecoder, StreamInPiecesGivesTheReferenceBytesAndError) {
  const std::vector<double> geometric = Geometric(256, 0.85);
  const Bytes text = testing_support::CompressInMemory(Drawn(20000, 22, geometric));
  const Bytes deep = Caterpillar(/*depth=*/60, /*size=*/1500, /*words=*/2500, 23);
  const Input inputs[] = {
      {"text-like bytes", text},
      {"text-like bytes, cut", Bytes(text.begin(), text.end() - 301)},
      {"codes of 40 bits and more", deep},
      {"codes of 40 bits and more, cut", Bytes(deep.begin(), deep.end() - 2)},
      {"two-symbol tree", testing_support::CompressInMemory(Drawn(5000, 24, {1, 1}))},
  };
  for (const Input& input : inputs) {
    const Decoded reference = Decode(input.container, 0);
    EntryTable table;
    ASSERT_EQ(LoadContainer(input.container.data(), input.container.size(), &table), Status::Ok);
    const DecodeTablesPtr tables = MakeDecodeTables(table);
    ASSERT_TRUE(tables != nullptr);
    for (uint64_t piece : {1, 3, 4, 5, 64, 4096})
      for (uint64_t perCall : {uint64_t{1}, uint64_t{7}, uint64_t{1} << 32}) {
        const std::string name = std::string(input.name) + ", pieces of " + std::to_string(piece) +
                                 " bytes, at most " + std::to_string(perCall) + " codes a call";
        Bytes out(table.uncompressedSize, 0);
        uint64_t done = 0;
        uint64_t bit = 0;
        uint64_t available = 0;
        for (;;) {
          const uint64_t wanted = std::min(perCall, out.size() - done);
          const uint64_t got = DecodeAvailable(*tables, table.words, available, &bit, out.data() + done, wanted);
          done += got;
          if (done == out.size()) break;
          if (got == wanted) continue;
          if (available == table.wordBytes) break;  // no more words: the words ran out
          available = std::min(table.wordBytes, available + piece);
        }
        EXPECT_EQ(done == out.size() ? Status::Ok : Status::DataIncomplete, reference.error) << name;
        EXPECT_TRUE(out == reference.bytes) << name;
      }
  }
}
