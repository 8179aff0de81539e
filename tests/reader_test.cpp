// The container reader and the reference decoder on containers written by
// hand (so the decoder is not only checked against our own writer), every
// way a container can be malformed, and round trips through the coder's
// in-memory stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "library/decode/decoders.h"
#include "library/encode/coder.h"
#include "library/format/container.h"
#include "container_builder.h"
#include "memory_codec.h"

using namespace container_builder;

namespace {

// What a run does with a container short of the files: load, check the word
// count, decode. The block is a copy of exactly the container's size, so a
// read past its end is caught by the address sanitizer.
Status Restore(const Bytes& container, Bytes* output) {
  std::vector<uint8_t> block(container);
  LoadedContainer table;
  Status error = LoadContainer(block.data(), block.size(), &table);
  if (error == Status::Ok) error = CheckStreamLength(table);
  if (error != Status::Ok) return error;
  output->assign(table.uncompressedSize, 0);
  return DecodeStream(table, output->data());
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct GoodCase {
  const char* name;
  Bytes container;
  Bytes expected;
};

}  // namespace

// ---- Containers that decode --------------------------------------------------

TEST(Reader, HandWrittenContainersDecode) {
  const GoodCase cases[] = {
      {"the worked example", Abracadabra(), Text("abracadabra")},
      {"meaningless bytes set: internal symbols and reserved",
       Abracadabra(/*internalSymbol=*/0xA5, /*reserved=*/0xBEEF), Text("abracadabra")},
      {"empty input: header alone", Header(/*size=*/0, /*nodes=*/0), Bytes{}},
      {"one value: a leaf as root, no words", Header(/*size=*/4, /*nodes=*/1) + Leaf('a'), Text("aaaa")},
      {"two values", Header(/*size=*/2, /*nodes=*/3) + Internal(/*id=*/257, /*child0=*/'b', /*child1=*/'a')
                         + Leaf('a') + Leaf('b') + Word(0x00000001),
       Text("ab")},
      // 31 a's take bits 0-30 of word 0; b = 1 0 takes bit 31 and bit 0 of
      // word 1; c = 1 1 takes bits 1 and 2.
      {"a code spanning two words", Header(/*size=*/33, /*nodes=*/5) + ThreeLeafTree() + Word(0x80000000) + Word(0x00000006),
       Text(std::string(31, 'a') + "bc")},
      // Sixteen 2-bit c's fill the only word; the block ends right after it.
      {"a stream filling its last word exactly", Header(/*size=*/16, /*nodes=*/5) + ThreeLeafTree() + Word(0xFFFFFFFF),
       Text(std::string(16, 'c'))},
      {"bytes after the last needed word", Header(/*size=*/2, /*nodes=*/3) + Internal(/*id=*/257, /*child0=*/'b', /*child1=*/'a')
                         + Leaf('a') + Leaf('b') + Word(0x00000001) + Word(0xFFFFFFFF) + Raw("tail"),
       Text("ab")},
      {"leaf words after a leaf root", Header(/*size=*/3, /*nodes=*/1) + Leaf('z') + Word(0x12345678), Text("zzz")},
      // a = 0, b = 1 0, c = 1 1: bits 0 | 1 0 | 1 1 are the word 0b11010.
      {"children listed before and after their parents", Header(/*size=*/3, /*nodes=*/5)
                         + Internal(/*id=*/257, /*child0=*/'a', /*child1=*/258) + Leaf('c') + Leaf('b')
                         + Internal(/*id=*/258, /*child0=*/'b', /*child1=*/'c') + Leaf('a') + Word(0x1A),
       Text("abc")},
      // A leaf's output is its symbol, not its id; its children are never
      // followed; any nonzero isLeaf marks a leaf. x = 0, y = 1.
      {"only a leaf's symbol and isLeaf count", Header(/*size=*/2, /*nodes=*/3)
                         + Internal(/*id=*/257, /*child0=*/300, /*child1=*/301)
                         + Entry(/*id=*/300, /*child0=*/999, /*child1=*/7, /*symbol=*/'x', /*isLeaf=*/1)
                         + Entry(/*id=*/301, /*child0=*/0xFFFF, /*child1=*/0, /*symbol=*/'y', /*isLeaf=*/2)
                         + Word(0x2),
       Text("xy")},
  };
  for (const GoodCase& c : cases) {
    Bytes output;
    EXPECT_EQ(Restore(c.container, &output), Status::Ok) << c.name;
    EXPECT_EQ(output, c.expected) << c.name;
  }
}

TEST(Reader, IdMapHoldsEachEntrysPosition) {
  const Bytes container = Abracadabra();
  LoadedContainer table;
  ASSERT_EQ(LoadContainer(container.data(), container.size(), &table), Status::Ok);
  const std::pair<uint16_t, uint16_t> idAndPosition[] = {{260, 0}, {259, 1}, {'a', 2}, {258, 3}, {257, 4},
                                                         {'b', 5}, {'r', 6}, {'c', 7}, {'d', 8}};
  for (auto [id, position] : idAndPosition) EXPECT_EQ(table.positionOf[id], position) << "id " << id;
  EXPECT_EQ(table.positionOf[0], NoEntry);
  EXPECT_EQ(table.positionOf[261], NoEntry);
  EXPECT_EQ(table.nodeCount, 9u);
  EXPECT_EQ(table.uncompressedSize, 11u);
  EXPECT_EQ(table.wordBytes, 4u);
}

// ---- Containers that are refused ---------------------------------------------

TEST(Reader, EveryMalformedContainerIsRefused) {
  for (const MalformedContainer& c : MalformedContainers()) {
    Bytes output;
    EXPECT_EQ(Restore(c.container, &output), c.expected) << c.name;
  }
}

// The count of words alone may let a container pass that decoding must then
// refuse; the decoder stops at the missing word itself.
TEST(Reader, DecoderStopsAtTheFirstMissingWord) {
  const Bytes container = Header(/*size=*/17, /*nodes=*/5) + ThreeLeafTree() + Word(0xFFFFFFFF);
  LoadedContainer table;
  ASSERT_EQ(LoadContainer(container.data(), container.size(), &table), Status::Ok);
  ASSERT_EQ(CheckStreamLength(table), Status::Ok);
  Bytes output(17, 0);
  EXPECT_EQ(DecodeStream(table, output.data()), Status::DataIncomplete);
  EXPECT_EQ(Bytes(output.begin(), output.begin() + 16), Text(std::string(16, 'c')));
}

// ---- Round trips through the coder's in-memory stages ------------------------

namespace {

Bytes RandomBytes(std::mt19937& random, size_t length, int alphabet) {
  std::uniform_int_distribution<int> value(0, alphabet - 1);
  Bytes bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(value(random));
  return bytes;
}

void ExpectRoundTrip(const Bytes& input, const std::string& name) {
  Bytes output;
  EXPECT_EQ(Restore(testing_support::CompressInMemory(input), &output), Status::Ok) << name;
  EXPECT_TRUE(output == input) << name << ": " << input.size() << " bytes in, " << output.size() << " out";
}

}  // namespace

TEST(Reader, RestoresWhatTheCoderPacked) {
  std::mt19937 random(20240601);
  Bytes allValues;
  for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(v));
  Bytes skewed;
  for (int v = 0; v < 256; ++v) skewed.insert(skewed.end(), 1 + (v * v) / 64, static_cast<uint8_t>(v));
  std::shuffle(skewed.begin(), skewed.end(), random);

  ExpectRoundTrip(Bytes{}, "empty");
  ExpectRoundTrip(Bytes(1000, 'q'), "one value");
  ExpectRoundTrip(Text("abababbbba"), "two values");
  ExpectRoundTrip(allValues, "all 256 values once");
  ExpectRoundTrip(skewed, "skewed");
  ExpectRoundTrip(testing_support::DeepTreeInput(26), "a 25-deep tree");
  ExpectRoundTrip(RandomBytes(random, 1 << 16, 256), "random");
  for (int round = 0; round < 300; ++round) {
    const int alphabet = 1 + static_cast<int>(random() % 256);
    const size_t length = random() % 2000;
    ExpectRoundTrip(RandomBytes(random, length, alphabet), "random round " + std::to_string(round));
  }
}
