// The fast decoder against the reference one: the same bytes and the same
// error for any thread count, on streams whose chunk boundaries fall inside
// codes, on word boundaries, on streams that never fall into step, on deep
// trees, and on trees and words made at random.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "library/coder/coder.h"
#include "library/container/container.h"
#include "container_builder.h"
#include "gathering_sink.h"
#include "library/sink.h"
#include "memory_codec.h"

using namespace container_builder;

namespace {

constexpr int ThreadCounts[] = {1, 2, 3, 8, 16};

struct Decoded {
  Status error;
  Bytes bytes;  // only meaningful without an error
  bool everyByteOnce = true;  // in pieces: each byte handed over exactly once
};

// Decodes a copy of exactly the container's size (so the address sanitizer
// sees a read past its end); threads == 0 asks for the reference decoder.
// Chunks of one byte: every thread gets a chunk of its own however short the
// stream, so the chunked decode runs on these small inputs.
Decoded Decode(const Bytes& container, int threads) {
  std::vector<uint8_t> block(container);
  EntryTable table;
  Decoded result{LoadContainer(block.data(), block.size(), &table), {}};
  if (result.error != Status::Ok) return result;
  result.bytes.assign(table.uncompressedSize, 0);
  result.error = threads == 0 ? DecodeStream(table, result.bytes.data())
                              : DecodeStreamFast(table, result.bytes.data(), threads, /*chunkBytes=*/1);
  if (result.error != Status::Ok) result.bytes.clear();
  return result;
}

// The fast decoder handing its bytes to a sink in pieces, gathered into one
// result, with whether each byte was handed over exactly once.
Decoded DecodeToSink(const Bytes& container, int threads) {
  std::vector<uint8_t> block(container);
  EntryTable table;
  Decoded result{LoadContainer(block.data(), block.size(), &table), {}};
  if (result.error != Status::Ok) return result;
  testing_support::GatheringSink gathered(table.uncompressedSize);
  const bryllo::Sink sink = gathered.Sink();
  const PieceSink pieces{&sink, 0};
  result.error = DecodeStreamFast(table, nullptr, threads, /*chunkBytes=*/1, &pieces);
  if (result.error == Status::Ok) {
    result.everyByteOnce = gathered.EveryByteOnce();
    result.bytes = gathered.bytes;
  }
  return result;
}

// Every thread count gives the reference decoder's result, into memory and
// in pieces.
void ExpectSameAsReference(const Bytes& container, const std::string& name) {
  const Decoded reference = Decode(container, 0);
  for (int threads : ThreadCounts) {
    const Decoded fast = Decode(container, threads);
    EXPECT_EQ(fast.error, reference.error) << name << ", " << threads << " threads";
    EXPECT_TRUE(fast.bytes == reference.bytes) << name << ", " << threads << " threads";
    const Decoded pieces = DecodeToSink(container, threads);
    EXPECT_EQ(pieces.error, reference.error) << name << ", " << threads << " threads, in pieces";
    EXPECT_TRUE(pieces.bytes == reference.bytes) << name << ", " << threads << " threads, in pieces";
    EXPECT_TRUE(pieces.everyByteOnce) << name << ", " << threads << " threads, in pieces";
  }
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
  std::vector<double> geometric;
  for (int v = 0; v < 256; ++v) geometric.push_back(std::pow(0.85, v));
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
