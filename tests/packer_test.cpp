// The bit packer: the packed words of the worked inputs, and every fast way
// of packing (the pair tables and their flushes, the BMI2 copy, the chunked
// packing on any thread count, into memory, a sink or one taking pieces in
// order) against the bit-by-bit packer, word for word.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "library/bitbuffer.h"
#include "library/encode/coder.h"
#include "library/encode/packing.h"
#include "library/sink.h"
#include "cli_support.h"
#include "gathering_sink.h"
#include "memory_codec.h"

using testing_support::AllValuesOnce;
using testing_support::Bytes;
using testing_support::CodedInput;
using testing_support::DeepTreeInput;
using testing_support::PackInChunks;
using testing_support::PackInMemory;
using testing_support::PrepareCodes;
using testing_support::ToBytes;

namespace {

uint32_t Word(const Bytes& words, size_t index) {
  uint32_t word;
  memcpy(&word, words.data() + 4 * index, 4);
  return word;
}

}  // namespace

// ---- Packing ----------------------------------------------------------------

TEST(Packing, WordsTable) {
  Bytes alternating;
  for (int i = 0; i < 32; ++i) alternating.push_back(i % 2 ? 'b' : 'a');
  Bytes alternatingPlusA = alternating;
  alternatingPlusA.push_back('a');
  struct Case {
    const char* name;
    Bytes input;
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one value", Bytes(1000, 'a'), {}},
      {"ab", ToBytes("ab"), {0x00000001}},
      {"32 alternating fill one word", alternating, {0x55555555}},
      {"33 bits spill into a second word", alternatingPlusA, {0x55555555, 0x00000001}},
      {"abracadabra", ToBytes("abracadabra"), {0x001F153E}},
  };
  for (const Case& c : cases) {
    for (bool bitByBit : {false, true}) {
      Bytes words = PackInMemory(c.input, bitByBit);
      ASSERT_EQ(words.size(), 4 * c.words.size()) << c.name << (bitByBit ? " (bit by bit)" : "");
      for (size_t w = 0; w < c.words.size(); ++w) EXPECT_EQ(Word(words, w), c.words[w]) << c.name << " word " << w;
    }
  }
}

TEST(Packing, FastPathMatchesBitByBit) {
  std::mt19937 random(12345);
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (double skew : {0.0, 0.5, 0.9, 0.99}) {
    // Geometric skews: from uniform bytes (short and long codes alike) to one
    // dominant value (1-bit codes beside long ones).
    Bytes bytes(100003);
    std::geometric_distribution<int> geometric(1.0 - skew + 1e-3);
    std::uniform_int_distribution<int> uniform(0, 255);
    for (auto& b : bytes) b = static_cast<uint8_t>(skew == 0.0 ? uniform(random) : geometric(random) % 256);
    inputs.push_back({"skew " + std::to_string(skew), bytes});
  }
  inputs.push_back({"all values once", AllValuesOnce()});
  inputs.push_back({"depth 31", DeepTreeInput(32)});
  inputs.push_back({"depth 32", DeepTreeInput(33)});
  const Bytes abracadabra = ToBytes("abracadabra");
  for (size_t n = 0; n < 9; ++n) inputs.push_back({"short " + std::to_string(n), Bytes(abracadabra.begin(), abracadabra.begin() + n)});
  for (auto& [name, input] : inputs) EXPECT_EQ(PackInMemory(input), PackInMemory(input, true)) << name;
}

// Inputs of a megabyte and more are packed two bytes per lookup, with one,
// two or three pairs per flush as the longest code allows (longer codes go
// without pairs: the depth-32 input above); each width, on one lane pair and
// on several threads, gives the bit-by-bit packer's words: with the bytes
// drawn by weight, and sorted by code length, longest first, so that whole
// flushes take the longest codes and a pair too many for a width passes bit
// 63. Longest codes of 9 bits are the last that take three pairs and 10 the
// first that take two.
TEST(Packing, LargeInputsMatchBitByBitAtEveryPairWidth) {
  // Half one value, a quarter another, the rest spread over the other 254.
  std::vector<double> halfQuarterRest = {0.5, 0.25};
  halfQuarterRest.resize(256, 0.25 / 254);
  struct Case {
    const char* name;
    std::vector<double> weights;  // of the values 0, 1, 2, ...
    uint32_t longestAtMost;       // the longest code the case must stay within
    uint32_t longestAbove;
  };
  using testing_support::FibonacciWeights;
  const Case cases[] = {
      {"three pairs per flush, Fibonacci over 9 values", FibonacciWeights(9), 9, 0},
      {"two pairs per flush, half, quarter and 254 values", halfQuarterRest, 10, 9},
      {"two pairs per flush, Fibonacci over 15 values", FibonacciWeights(15), 14, 10},
      {"one pair per flush, Fibonacci over 26 values", FibonacciWeights(26), 28, 14},
  };
  for (const Case& c : cases) {
    const int values = static_cast<int>(c.weights.size());
    // Each value at least once in order, then drawn by weight: 1.5 MB.
    Bytes input;
    for (int v = 0; v < values; ++v) input.push_back(static_cast<uint8_t>(v));
    std::mt19937 random(values);
    std::discrete_distribution<int> value(c.weights.begin(), c.weights.end());
    while (input.size() < 1500000) input.push_back(static_cast<uint8_t>(value(random)));
    CodedInput coded;
    PrepareCodes(input, coded);
    const auto length = [&](uint8_t v) { return coded.nodes[coded.symbolIndex[v]].codeLength; };
    uint32_t longest = 0;
    for (int v = 0; v < values; ++v) longest = std::max<uint32_t>(longest, length(static_cast<uint8_t>(v)));
    ASSERT_LE(longest, c.longestAtMost) << c.name;
    ASSERT_GT(longest, c.longestAbove) << c.name;
    Bytes sorted = input;
    std::stable_sort(sorted.begin(), sorted.end(), [&](uint8_t a, uint8_t b) { return length(a) > length(b); });
    for (const Bytes* bytes : {&input, &sorted}) {
      const std::string name = std::string(c.name) + (bytes == &sorted ? ", longest codes first" : "");
      const Bytes reference = PackInMemory(*bytes, true);
      EXPECT_EQ(PackInMemory(*bytes), reference) << name;
      for (int threads : {1, 3}) EXPECT_EQ(PackInChunks(*bytes, threads), reference) << name << ", " << threads << " threads";
    }
  }
}

// Longest codes of 29 bits, the first width past the pair table's limit,
// over more than a megabyte: the packer must go without pairs, as two joined
// codes no longer fit one flush. Their 58 bits overflow only behind 7 pending
// bits, so the two 29-bit values (siblings, one ending in a 1 bit) stand side
// by side, in either order, after codes of 15 bits: eight 1-bit codes
// complete the first byte (a lane's own start), then a 2-bit code and five
// 1-bit codes, 14 codes in all, so the pair starts on an even byte of the
// lane as a two-byte lookup would take it.
TEST(Packing, FirstWidthPastThePairLimitMatchesBitByBit) {
  const Bytes deep = DeepTreeInput(30);
  ASSERT_GE(deep.size(), size_t{1} << 20);
  CodedInput coded;
  PrepareCodes(deep, coded);
  auto length = [&](int v) { return coded.nodes[coded.symbolIndex[v]].codeLength; };
  uint32_t longest = 0;
  for (int v = 0; v < 30; ++v) longest = std::max<uint32_t>(longest, length(v));
  ASSERT_EQ(longest, 29u);
  // The rarest values come first in DeepTreeInput: 1 and 2 are the deepest,
  // 28 and 29 the most common.
  ASSERT_EQ(length(1), 29u);
  ASSERT_EQ(length(2), 29u);
  ASSERT_EQ(length(28), 2u);
  ASSERT_EQ(length(29), 1u);
  // Every value as often as in DeepTreeInput, so the codes stay the same.
  auto arranged = [&](uint8_t first, uint8_t second) {
    Bytes head(8, 29);
    head.push_back(28);
    head.insert(head.end(), 5, 29);
    head.push_back(first);
    head.push_back(second);
    Bytes rest = deep;
    for (uint8_t b : head) rest.erase(std::find(rest.begin(), rest.end(), b));
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  const std::pair<const char*, Bytes> inputs[] = {
      {"as counted", deep}, {"1 then 2 after 15 bits", arranged(1, 2)}, {"2 then 1 after 15 bits", arranged(2, 1)}};
  for (const auto& [name, input] : inputs) {
    const Bytes reference = PackInMemory(input, true);
    EXPECT_EQ(PackInMemory(input), reference) << name;
    for (int threads : {1, 2, 7}) EXPECT_EQ(PackInChunks(input, threads), reference) << name << ", " << threads << " threads";
  }
}

// Every flush that a pair table's packing takes, the unchecked ones where
// the longest code allows them and the checked ones, on both copies of the
// loop (the one for BMI2 where the processor has it): two lanes packed side
// by side each give the bit-by-bit packer's bytes for their part of the
// input.
// Short codes let every width go unchecked; rare long codes, drawn by weight
// and then a stretch of them sorted longest first, make checked groups pass
// the flush's room now and then and many times in a row.
TEST(Packing, EveryPairFlushOnBothLoopsMatchesBitByBit) {
  struct Case {
    const char* name;
    std::vector<double> weights;  // of the values 0, 1, 2, ...
  };
  const Case cases[] = {
      {"64 values alike", std::vector<double>(64, 1.0)},
      {"Fibonacci over 20 values", testing_support::FibonacciWeights(20)},
  };
  for (const Case& c : cases) {
    std::mt19937 random(2024);
    std::discrete_distribution<int> value(c.weights.begin(), c.weights.end());
    Bytes input;
    for (size_t v = 0; v < c.weights.size(); ++v) input.push_back(static_cast<uint8_t>(v));
    while (input.size() < 200000) input.push_back(static_cast<uint8_t>(value(random)));
    CodedInput coded;
    PrepareCodes(input, coded);
    const auto length = [&](uint8_t v) { return coded.nodes[coded.symbolIndex[v]].codeLength; };
    std::stable_sort(input.end() - 30000, input.end(), [&](uint8_t a, uint8_t b) { return length(a) > length(b); });
    // The lanes' parts: the first third, and the rest with the sorted stretch.
    const size_t split = input.size() / 3 + 1;
    const std::pair<size_t, size_t> parts[] = {{0, split}, {split, input.size()}};
    std::vector<Bytes> reference;
    for (auto [begin, end] : parts) {
      Bytes words(WordBufferSize(end - begin), 0);
      const uint64_t count = PackCodesBitByBit(coded.nodes, input.data() + begin, end - begin, coded.symbolIndex, words.data());
      words.resize(CodeWordBytes * count);
      reference.push_back(words);
    }
    CodeTable table = LoadCodes(coded.nodes, coded.symbolIndex);
    const bool bmi2 = table.bmi2;
    PairTable pairs;
    pairs.Attach(&table, input.data(), input.size(), 0);
    ASSERT_NE(table.pairs, nullptr) << c.name;
    std::vector<std::pair<int, bool>> flushes;  // codes, checked
    [&]<int... Codes>(std::integer_sequence<int, Codes...>) { (flushes.push_back({Codes, false}), ...); }(UncheckedPairFlushes{});
    [&]<int... Codes>(std::integer_sequence<int, Codes...>) { (flushes.push_back({Codes, true}), ...); }(CheckedPairFlushes{});
    const std::pair<int, bool> chosen{table.pairCodes, table.pairsChecked};
    EXPECT_NE(std::find(flushes.begin(), flushes.end(), chosen), flushes.end()) << c.name << ": a flush the loops have";
    for (auto [codes, checked] : flushes) {
      if (!checked && static_cast<uint32_t>(codes) * table.longest > ConsumableBits) continue;
      for (bool withBmi2 : {false, true}) {
        if (withBmi2 && !bmi2) continue;
        table.pairCodes = static_cast<uint8_t>(codes);
        table.pairsChecked = checked;
        table.bmi2 = withBmi2;
        Bytes out[2];
        Lane lanes[2];
        for (int j = 0; j < 2; ++j) {
          out[j].assign(WordBufferSize(parts[j].second - parts[j].first), 0);
          lanes[j] = {input.data() + parts[j].first, input.data() + parts[j].second, out[j].data(), 0, 0};
        }
        PackAllTwo(table, lanes[0], lanes[1]);
        for (int j = 0; j < 2; ++j) {
          // The pending bits and the zeros above them complete the last word.
          memcpy(lanes[j].out, &lanes[j].accumulator, sizeof lanes[j].accumulator);
          out[j].resize(reference[j].size());
          EXPECT_EQ(out[j], reference[j]) << c.name << ", " << codes << " codes" << (checked ? " checked" : "")
                                          << (withBmi2 ? ", BMI2" : "") << ", lane " << j;
        }
      }
    }
  }
}

// Two values of one bit each in a few hundred bytes: lanes just above and
// below the size where a lane is packed on its own, with their shared bytes
// and tails.
TEST(Packing, SmallTwoValueInputsOnOneAndTwoThreads) {
  for (size_t length = 100; length <= 300; ++length) {
    Bytes input(length, 'a');
    for (size_t i = 0; i < length; i += 3) input[i] = 'b';
    const Bytes reference = PackInMemory(input, true);
    for (int threads : {1, 2}) EXPECT_EQ(PackInChunks(input, threads), reference) << length << " bytes, " << threads << " threads";
  }
}

TEST(Packing, ChunksGiveTheSameWordsForEveryThreadCount) {
  std::mt19937 random(777);
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (size_t size : {size_t{1000}, size_t{20011}, size_t{300007}}) {
    Bytes uniform(size), skewed(size);
    for (auto& b : uniform) b = static_cast<uint8_t>(random());
    std::geometric_distribution<int> geometric(0.3);
    for (auto& b : skewed) b = static_cast<uint8_t>(geometric(random) % 256);
    inputs.push_back({"uniform " + std::to_string(size), uniform});
    inputs.push_back({"skewed " + std::to_string(size), skewed});
  }
  // All codes 8 bits long: every chunk boundary falls on a byte boundary.
  Bytes allValues;
  for (int r = 0; r < 300; ++r)
    for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(v));
  inputs.push_back({"all values, byte-aligned chunks", allValues});
  inputs.push_back({"depth 32", DeepTreeInput(33)});
  inputs.push_back({"one value", Bytes(50000, 'q')});
  inputs.push_back({"two values", Bytes(40000, 'a')});
  inputs.back().second[123] = 'b';
  for (auto& [name, input] : inputs) {
    const Bytes reference = PackInMemory(input, true);
    for (int threads : {1, 2, 3, 8, 16}) EXPECT_EQ(PackInChunks(input, threads), reference) << name << ", " << threads << " threads";
  }
}

// With a sink the words go over as each lane's pieces and its end, the byte
// where two lanes meet within the end of the first, and every byte once:
// never a piece per joined byte. On one thread a refused piece is the last
// one handed over.
TEST(Packing, SinkTakesFewPiecesAndNoneAfterARefusal) {
  std::mt19937 random(4242);
  std::geometric_distribution<int> geometric(0.2);
  Bytes input(3 * SinkPieceBytes + 12345);
  for (auto& b : input) b = static_cast<uint8_t>(geometric(random) % 256);
  const Bytes reference = PackInMemory(input, true);
  for (int chunks : {1, 2, 4}) {
    auto owned = std::make_unique<ChunkCounts>();
    const ChunkCounts& counts = *owned;
    CodedInput coded;
    testing_support::PrepareCodesInChunks(input, chunks, owned.get(), coded);
    uint64_t mostPieces = 0;
    for (int j = 0; j < LanesPerChunk * chunks; ++j)
      mostPieces += (counts.begin[j + 1] - counts.begin[j] + SinkPieceBytes - 1) / SinkPieceBytes + 1;

    testing_support::GatheringSink gathered(reference.size());
    const bryllo::Sink sink = gathered.Sink();
    Destination pieces{.sink = &sink};
    uint64_t count = 0;
    EXPECT_EQ(PackCodesInChunks(coded.nodes, input.data(), counts, coded.symbolIndex, pieces, &count), Status::Ok)
        << chunks << " chunks";
    EXPECT_EQ(count, reference.size() / 4) << chunks << " chunks";
    EXPECT_TRUE(gathered.EveryByteOnce()) << chunks << " chunks";
    EXPECT_TRUE(gathered.bytes == reference) << chunks << " chunks";
    EXPECT_LE(gathered.writes, mostPieces) << chunks << " chunks";
    if (chunks != 1) continue;
    for (uint64_t refused = 0; refused < gathered.writes; ++refused) {
      testing_support::GatheringSink refusing(reference.size());
      refusing.refuseWrite = refused;
      const bryllo::Sink refusingSink = refusing.Sink();
      Destination refusingPieces{.sink = &refusingSink};
      EXPECT_EQ(PackCodesInChunks(coded.nodes, input.data(), counts, coded.symbolIndex, refusingPieces),
                Status::WriteFailed)
          << "refusing write " << refused;
      EXPECT_EQ(refusing.writes, refused + 1) << "refusing write " << refused;
    }
  }
}

// In order, the words follow the head as pieces that each begin where the
// one before ended, from one thread at a time, each but the last at least
// the shape's piece; the same words as the bit-by-bit packer for every
// shape and thread count, blocks that meet inside a byte, inside a step and
// at a byte boundary included. A refused piece is the last one handed over.
TEST(Packing, InOrderGivesTheWordsAfterTheHeadInOrder) {
  struct Recorder {
    std::mutex lock;
    Bytes bytes;
    std::vector<uint64_t> lengths;
    bool outOfOrder = false;
    bool overlapping = false;  // two calls at once
    std::atomic<int> inside{0};
    uint64_t refuse = ~uint64_t{0};
    bryllo::Sink Sink() {
      return {[](void* context, uint64_t offset, const uint8_t* data, size_t length) {
                auto& self = *static_cast<Recorder*>(context);
                if (self.inside.fetch_add(1) != 0) self.overlapping = true;
                std::lock_guard<std::mutex> guard(self.lock);
                if (offset != self.bytes.size()) self.outOfOrder = true;
                const bool refused = self.lengths.size() == self.refuse;
                self.lengths.push_back(length);
                if (!refused) self.bytes.insert(self.bytes.end(), data, data + length);
                self.inside.fetch_sub(1);
                return !refused;
              },
              this};
    }
  };
  std::mt19937 random(2323);
  std::geometric_distribution<int> geometric(0.3);
  Bytes skewed(20011);
  for (auto& b : skewed) b = static_cast<uint8_t>(geometric(random) % 256);
  Bytes allValues;
  for (int r = 0; r < 20; ++r)
    for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(v));
  Bytes twoValues(10001, 'a');
  twoValues[17] = 'b';
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"skewed", skewed},
      {"all values, 8-bit codes", allValues},
      {"two values, 1-bit codes", twoValues},
      {"depth 32", DeepTreeInput(33)},
      {"one value", Bytes(5000, 'q')},
      {"empty", Bytes{}},
  };
  struct Shape {
    uint64_t stepBytes, pieceBytes;
  };
  const Shape shapes[] = {{1, 1}, {3, 5}, {7, 64}, {1000, 100}, {1 << 16, 5 << 18}};
  const Bytes head = ToBytes("a head of 19 bytes!");
  for (const auto& [name, input] : inputs) {
    CodedInput coded;
    const Bytes words = PackInMemory(input, true, coded);
    Bytes expected = head;
    expected.insert(expected.end(), words.begin(), words.end());
    for (const Shape& shape : shapes)
      for (int threads : {1, 2, 5}) {
        // A block per byte of the deep tree's millions is no case of its own.
        if (input.size() > 100000 && shape.stepBytes < 1000) continue;
        const std::string label = name + ", step " + std::to_string(shape.stepBytes) + ", piece " +
                                  std::to_string(shape.pieceBytes) + ", " + std::to_string(threads) + " threads";
        Recorder recorder;
        const bryllo::Sink sink = recorder.Sink();
        Destination container{.sink = &sink};
        uint64_t count = 0;
        EXPECT_EQ(PackCodesInOrder(coded.nodes, input.data(), input.size(), coded.symbolIndex, head.data(),
                                   head.size(), threads, container, &count, {shape.stepBytes, shape.pieceBytes}, 1),
                  Status::Ok)
            << label;
        EXPECT_EQ(count, words.size() / 4) << label;
        EXPECT_TRUE(recorder.bytes == expected) << label;
        EXPECT_FALSE(recorder.outOfOrder || recorder.overlapping) << label;
        for (size_t k = 0; k + 1 < recorder.lengths.size(); ++k)
          EXPECT_GE(recorder.lengths[k], shape.pieceBytes + (k == 0 ? head.size() : 0)) << label << ", piece " << k;
        if (threads != 2 || recorder.lengths.size() < 2) continue;
        for (uint64_t refused : {uint64_t{0}, uint64_t{recorder.lengths.size() / 2}}) {
          Recorder refusing;
          refusing.refuse = refused;
          const bryllo::Sink refusingSink = refusing.Sink();
          Destination refusingContainer{.sink = &refusingSink};
          EXPECT_EQ(PackCodesInOrder(coded.nodes, input.data(), input.size(), coded.symbolIndex, head.data(),
                                     head.size(), threads, refusingContainer, nullptr,
                                     {shape.stepBytes, shape.pieceBytes}),
                    Status::WriteFailed)
              << label << ", refusing piece " << refused;
          EXPECT_EQ(refusing.lengths.size(), refused + 1) << label << ", refusing piece " << refused;
        }
      }
  }
}

// A block whose bits all fall inside one byte (only the last can be one)
// completes no byte of its own: its bits join the carry of the blocks
// before it, which the end of the words then holds. Steps of 3 bytes with
// 1-bit codes make blocks of 9 bits, so the tenth byte's bit is a block of
// its own at bit 9, beside the carry of bit 8. Each value at bits 8 and 9:
// one of the two codes is a 1 bit.
TEST(Packing, InOrderABlockWithNoWholeByteKeepsTheCarryBeforeIt) {
  const Bytes head = ToBytes("head");
  for (const char* ending : {"aa", "ab", "ba", "bb"}) {
    const Bytes input = ToBytes(std::string("abbabaab") + ending);
    CodedInput coded;
    const Bytes words = PackInMemory(input, true, coded);
    ASSERT_EQ(words.size(), 4u) << ending;  // ten 1-bit codes
    Bytes expected = head;
    expected.insert(expected.end(), words.begin(), words.end());
    for (int threads : {1, 2}) {
      testing_support::GatheringSink gathered(expected.size());
      const bryllo::Sink sink = gathered.Sink();
      Destination container{.sink = &sink};
      EXPECT_EQ(PackCodesInOrder(coded.nodes, input.data(), input.size(), coded.symbolIndex, head.data(), head.size(),
                                 threads, container, nullptr, {/*stepBytes=*/3, /*pieceBytes=*/1}),
                Status::Ok)
          << ending;
      EXPECT_TRUE(gathered.EveryByteOnce()) << ending << ", " << threads << " threads";
      EXPECT_EQ(gathered.bytes, expected) << ending << ", " << threads << " threads";
    }
  }
}

// Some 40 blocks of two bytes of words or a little more, on four and eight
// threads, ten thousand times each: the writing role passes from thread to
// thread hundreds of thousands of times. A hand-over that went astray
// leaves a packed block unwritten (its bytes never reach the sink) or every
// thread waiting for a buffer that never frees (the test hangs until
// CTest's time limit ends it). The bytes are the bit-by-bit packer's every
// time, whichever thread wrote each block and however the threads
// interleave.
TEST(Packing, InOrderManySmallBlocksOnManyThreadsNeverLoseAHandOver) {
  std::mt19937 random(99);
  std::geometric_distribution<int> geometric(0.2);
  Bytes input(200);
  for (auto& b : input) b = static_cast<uint8_t>(geometric(random) % 64);
  CodedInput coded;
  const Bytes words = PackInMemory(input, true, coded);
  const Bytes head = ToBytes("head");
  Bytes expected = head;
  expected.insert(expected.end(), words.begin(), words.end());
  for (int threads : {4, 8})
    for (int run = 0; run < 10000; ++run) {
      testing_support::GatheringSink gathered(expected.size());
      const bryllo::Sink sink = gathered.Sink();
      Destination container{.sink = &sink};
      ASSERT_EQ(PackCodesInOrder(coded.nodes, input.data(), input.size(), coded.symbolIndex, head.data(), head.size(),
                                 threads, container, nullptr, {/*stepBytes=*/2, /*pieceBytes=*/2}),
                Status::Ok)
          << threads << " threads, run " << run;
      ASSERT_TRUE(gathered.EveryByteOnce()) << "a block not written once, " << threads << " threads, run " << run;
      ASSERT_TRUE(gathered.bytes == expected) << threads << " threads, run " << run;
    }
}

TEST(Packing, ThreadsForTable) {
  const uint64_t MiB = uint64_t{1} << 20;
  struct Case {
    uint64_t length;
    int cores, threads;
  };
  const Case cases[] = {{0, 8, 1},       {MiB - 1, 8, 1}, {2 * MiB, 8, 2}, {100 * MiB, 8, 8},
                        {100 * MiB, 1, 1}, {4000 * MiB, 200, MaxThreads}};
  for (const Case& c : cases) EXPECT_EQ(ThreadsFor(c.length, c.cores), c.threads) << c.length << " bytes, " << c.cores << " cores";
  // A chunk size of the caller's: one thread per 64 bytes.
  EXPECT_EQ(ThreadsFor(200, 8, 64), 3);
  EXPECT_EQ(ThreadsFor(63, 8, 64), 1);
  EXPECT_EQ(ThreadsFor(200, 0, 64), 1);
}
