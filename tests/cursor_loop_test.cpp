// The cursor loop on its own: every cursor stops within a round of its
// limit, inside a guard zone, and both copies of the loop give the checked
// step's symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "library/cpu.h"
#include "library/decode/decoders.h"
#include "library/decode/decoding.h"
#include "library/format/container.h"
#include "container_builder.h"
#include "decoder_inputs.h"
#include "memory_codec.h"

using namespace container_builder;
using testing_support::Caterpillar;
using testing_support::Drawn;
using testing_support::Geometric;
using testing_support::Input;

// The fast loop itself: every cursor stops at or below its limit and less
// than a round short of it, at a code start, with the checked step's
// symbols, and writes nothing past the room its limit gives it. Streams
// whose every code is as long as the round bound allows make each round
// take its whole budget, so a round too many would pass the limit.
TEST(CursorLoop, EveryCursorStopsWithinARoundOfItsLimit) {
  const auto allOnes = [](Bytes container) {
    LoadedContainer table;
    EXPECT_EQ(LoadContainer(container.data(), container.size(), &table), Status::Ok);
    std::fill(container.begin() + (table.words - container.data()), container.end(), 0xFF);
    return container;
  };
  const Input inputs[] = {
      {"text-like bytes", testing_support::CompressInMemory(Drawn(20000, 41, Geometric(256, 0.85)))},
      {"all 256 values evenly", testing_support::CompressInMemory(Drawn(20000, 42, std::vector<double>(256, 1.0)))},
      {"every code 12 bits", allOnes(Caterpillar(/*depth=*/12, /*size=*/1000, /*words=*/600, 43))},
      {"every code 20 bits", allOnes(Caterpillar(/*depth=*/20, /*size=*/1000, /*words=*/600, 44))},
  };
  constexpr uint8_t Guard = 0xA5;
  constexpr uint64_t GuardBytes = 64;
  for (const Input& input : inputs) {
    LoadedContainer table;
    ASSERT_EQ(LoadContainer(input.container.data(), input.container.size(), &table), Status::Ok);
    const DecodeTablesPtr tables = MakeDecodeTables(table);
    ASSERT_TRUE(tables != nullptr);
    const uint64_t streamBits = 8 * (table.wordBytes / 4 * 4);
    const uint64_t fastLimit = streamBits - FastTailBits;
    const uint64_t roundBits = RoundBits(*tables);
    for (int count = 1; count <= MaxCursors; ++count) {
      // Cursors at their own bits, with limits from a round to a few dozen
      // rounds on, at no particular bit; the last one's at the loop's bound.
      Cursor cursors[MaxCursors];
      uint64_t starts[MaxCursors];
      std::vector<Bytes> outputs(count);
      for (int k = 0; k < count; ++k) {
        starts[k] = fastLimit * k / (count + 1) + 3 * k;
        const uint64_t limit =
            k + 1 == count ? fastLimit : std::min(fastLimit, starts[k] + roundBits * (1 + 7 * k) + 11 * k);
        outputs[k].assign(limit - starts[k] + StoreSlack + GuardBytes, Guard);
        cursors[k] = Cursor{starts[k], outputs[k].data(), limit};
      }
      RunCursors(*tables, table.words, cursors, count);
      for (int k = 0; k < count; ++k) {
        const std::string name = std::string(input.name) + ", cursor " + std::to_string(k) + " of " +
                                 std::to_string(count);
        const Cursor& c = cursors[k];
        ASSERT_LE(c.bit, c.limit) << name;
        EXPECT_LT(c.limit - c.bit, roundBits) << name;
        uint64_t bit = starts[k];
        uint64_t codes = 0;
        uint8_t symbol = 0;
        while (bit < c.bit && DecodeCode(*tables, table.words, streamBits, &bit, &symbol)) {
          EXPECT_EQ(outputs[k][codes], symbol) << name << ", code " << codes;
          ++codes;
        }
        EXPECT_EQ(bit, c.bit) << name;
        EXPECT_EQ(c.out, outputs[k].data() + codes) << name;
        const uint64_t room = c.limit - starts[k] + StoreSlack;
        EXPECT_TRUE(std::all_of(outputs[k].begin() + static_cast<ptrdiff_t>(room), outputs[k].end(),
                                [](uint8_t b) { return b == Guard; }))
            << name;
      }
    }
  }
}

// The loop's two copies, for the baseline instructions and for a CPU with
// LZCNT, both give the checked step's symbols and stop at its bits, on codes
// that fit the table and on longer ones. The one this CPU lacks is left out.
TEST(CursorLoop, BothCopiesGiveTheCheckedStepsSymbols) {
  const Input inputs[] = {
      {"text-like bytes", testing_support::CompressInMemory(Drawn(30000, 45, Geometric(256, 0.85)))},
      {"skewed, codes of 1 to 3 bits", testing_support::CompressInMemory(Drawn(60000, 46, {4, 2, 1, 1}))},
      {"codes of 40 bits and more", Caterpillar(/*depth=*/60, /*size=*/2000, /*words=*/3000, 47)},
  };
  for (const Input& input : inputs) {
    LoadedContainer table;
    ASSERT_EQ(LoadContainer(input.container.data(), input.container.size(), &table), Status::Ok);
    const DecodeTablesPtr tables = MakeDecodeTables(table);
    const uint64_t streamBits = 8 * (table.wordBytes / 4 * 4);
    const uint64_t limit = streamBits - FastTailBits;
    Bytes expected(limit + StoreSlack);
    uint64_t expectedEnd = 0;
    uint64_t codes = 0;
    while (expectedEnd < limit && DecodeCode(*tables, table.words, streamBits, &expectedEnd, &expected[codes])) ++codes;
    for (bool lzcnt : {false, true}) {
      if (lzcnt && !CpuHasLzcnt()) continue;
      tables->countsLeadingZeros = lzcnt;
      Bytes output(limit + StoreSlack);
      Cursor cursor{0, output.data(), limit};
      RunCursors(*tables, table.words, &cursor, 1);
      const uint64_t taken = static_cast<uint64_t>(cursor.out - output.data());
      const std::string name = std::string(input.name) + (lzcnt ? ", LZCNT" : ", baseline");
      ASSERT_GT(taken, 0u) << name;
      EXPECT_TRUE(std::equal(output.begin(), output.begin() + static_cast<ptrdiff_t>(taken), expected.begin()))
          << name;
      uint64_t bit = 0;
      uint8_t symbol;
      for (uint64_t k = 0; k < taken; ++k) DecodeCode(*tables, table.words, streamBits, &bit, &symbol);
      EXPECT_EQ(cursor.bit, bit) << name;
    }
  }
}
