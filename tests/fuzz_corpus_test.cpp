// Replays the checked-in fuzz seed corpus through the fuzz properties, so
// every test run checks them without a fuzzer. An input a fuzzer found to
// fail goes into tests/fuzz/corpus/<target>/ and stays a regression case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "fuzz/fuzz_properties.h"

namespace {

using testing_support::ReadFile;

std::vector<std::filesystem::path> CorpusOf(const std::string& target) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(BRYLLO_FUZZ_CORPUS) + "/" + target))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

TEST(FuzzCorpus, DecodePropertyHoldsForEverySeed) {
  const auto files = CorpusOf("decode");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const std::vector<uint8_t> bytes = ReadFile(file.string());
    EXPECT_EQ(fuzz_properties::CheckDecode(bytes.data(), bytes.size()), "") << file;
  }
}

// A seed whose decode once wrote past a chunk's buffer, but only when one
// thread took a chunk just as another stopped the decode with the true
// decode's end before that chunk. Decoded many times on several threads into
// sinks that refuse each of the first pieces in turn, so that the address
// sanitizer sees the race however the threads are scheduled.
TEST(FuzzCorpus, AChunkTakenAsTheDecodeStopsDecodesNothing) {
  std::vector<uint8_t> bytes = ReadFile(std::string(BRYLLO_FUZZ_CORPUS) + "/decode/stopped-before-a-later-chunk");
  static LoadedContainer table;
  ASSERT_EQ(LoadContainer(bytes.data(), bytes.size(), &table), Status::Ok);
  std::vector<uint8_t> reference(table.uncompressedSize);
  const Status unrefused = DecodeStream(table, reference.data());
  for (int run = 0; run < 20; ++run) {
    for (int threads = 2; threads <= 8; ++threads) {
      for (uint64_t refuse = 0; refuse < 8; ++refuse) {
        fuzz_properties::RefusingSink gathered(table.uncompressedSize, refuse);
        const bryllo::Sink sink = gathered.Sink();
        Destination pieces{.sink = &sink};
        const Status status = DecodeStreamFast(table, pieces, threads, fuzz_properties::FuzzShapes[1]);
        // A refusal ends the decode; a refusal of a piece past the last one
        // never comes, and the decode ends as the reference does.
        ASSERT_EQ(status, gathered.refused > 0 ? Status::WriteFailed : unrefused) << threads << " threads";
        ASSERT_EQ(gathered.afterRefusal, 0u) << threads << " threads";
      }
    }
  }
}

TEST(FuzzCorpus, RoundTripPropertyHoldsForEverySeed) {
  const auto files = CorpusOf("roundtrip");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const std::vector<uint8_t> bytes = ReadFile(file.string());
    EXPECT_EQ(fuzz_properties::CheckRoundTrip(bytes.data(), bytes.size()), "") << file;
  }
}

TEST(FuzzCorpus, StreamPropertyHoldsForEverySeed) {
  const auto files = CorpusOf("stream");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const std::vector<uint8_t> bytes = ReadFile(file.string());
    EXPECT_EQ(fuzz_properties::CheckStream(bytes.data(), bytes.size()), "") << file;
  }
}

}  // namespace
