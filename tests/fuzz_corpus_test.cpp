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

TEST(FuzzCorpus, RoundTripPropertyHoldsForEverySeed) {
  const auto files = CorpusOf("roundtrip");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const std::vector<uint8_t> bytes = ReadFile(file.string());
    EXPECT_EQ(fuzz_properties::CheckRoundTrip(bytes.data(), bytes.size()), "") << file;
  }
}

}  // namespace
