// The decompression run as a user sees it: the exact console lines, the file
// it writes, every way a container or the output can fail without writing
// anything or damaging a file that was there, and round trips through the
// real program.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli_support.h"
#include "memory_codec.h"
#include "library/format/container.h"
#include "container_builder.h"
#include "in_process.h"
#include "platform/platform.h"

using namespace testing_support;
using container_builder::Abracadabra;
using container_builder::Header;
using container_builder::Internal;
using container_builder::Leaf;
using container_builder::Raw;
using container_builder::ThreeLeafTree;
using container_builder::Word;
using container_builder::operator+;

namespace {

const std::string Mode = "-> Decompression Mode...\n";
const std::string Opened = "TT:TT:TT : File opened. \n";
const std::string Loading = "TT:TT:TT : Loading data...\n";
const std::string Decompressing = "TT:TT:TT : Decompressing...\n";
const std::string Saving = "TT:TT:TT : Saving file...\n";
const std::string Finished = "TT:TT:TT : Time needed: N seconds\nTT:TT:TT : Done.\n";
const std::string Complete = Mode + Opened + Loading + Decompressing + Saving + Finished;

std::string Timed(const std::string& line) { return "TT:TT:TT : " + line; }

// The console after the banner with the local times and the number of
// seconds masked, so that no comparison depends on the clock or the
// machine's speed.
std::string Masked(const std::string& console) {
  std::string text = MaskTimes(console);
  const std::string label = "Time needed: ";
  const size_t digits = text.find(label);
  if (digits == std::string::npos) return text;
  const size_t from = digits + label.size();
  const size_t to = text.find_first_not_of("0123456789", from);
  if (to != std::string::npos && to > from) text.replace(from, to - from, "N");
  return text;
}
std::string Transcript(const RunResult& run) { return Masked(AfterBanner(run.output)); }

// The old file that every failing run must leave byte for byte as it was.
const Bytes OldOutput = ToBytes("the file that stood under the output name before the run");

struct Scratch {
  ScratchDir dir;
  RunResult Decompress(const Bytes& container, const std::string& output = "out", const RunOptions& options = {}) {
    WriteFile(dir / "in", container);
    RunOptions inFolder = options;
    inFolder.workingDirectory = dir.path();
    return RunBryllo({"-d", "in", output}, inFolder);
  }
};

}  // namespace

// ---- Runs that restore -------------------------------------------------------

TEST(DecompressionRun, TranscriptsOfGoodRuns) {
  struct Case {
    const char* name;
    Bytes container;
    Bytes restored;
  };
  const Case cases[] = {
      {"the worked example", Abracadabra(), ToBytes("abracadabra")},
      {"empty input: an empty file", Header(/*size=*/0, /*nodes=*/0), Bytes{}},
      {"one value: no word fetched", Header(/*size=*/4, /*nodes=*/1) + Leaf('a'), ToBytes("aaaa")},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    RunResult run = scratch.Decompress(c.container);
    EXPECT_EQ(run.exitCode, 255) << c.name;
    EXPECT_EQ(Transcript(run), Complete) << c.name;
    ASSERT_TRUE(Exists(scratch.dir / "out")) << c.name;
    EXPECT_EQ(ReadFile(scratch.dir / "out"), c.restored) << c.name;
  }
}

TEST(DecompressionRun, ReplacesAnExistingLongerFile) {
  Scratch scratch;
  WriteFile(scratch.dir / "out", OldOutput);
  RunResult run = scratch.Decompress(Abracadabra());
  EXPECT_EQ(Transcript(run), Complete);
  EXPECT_EQ(ReadFile(scratch.dir / "out"), ToBytes("abracadabra"));
  EXPECT_EQ(scratch.dir.Names(), (std::vector<std::string>{"in", "out"}));
}

TEST(DecompressionRun, SameNameForInputAndOutputReplacesTheContainer) {
  ScratchDir dir;
  WriteFile(dir / "file", Abracadabra());
  RunResult run = RunBryllo({"-d", "file", "file"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(Transcript(run), Complete);
  EXPECT_EQ(ReadFile(dir / "file"), ToBytes("abracadabra"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"file"});
}

// ---- Runs that refuse --------------------------------------------------------

TEST(DecompressionRun, MissingContainerIsAnOpenFailure) {
  ScratchDir dir;
  RunResult run = RunBryllo({"-d", "missing", "out"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(Transcript(run), Mode + Timed("Error while opening file!\n"));
  EXPECT_TRUE(dir.Names().empty());
}

// Every malformed container: its own line at the stage that finds it, nothing
// after it, no output file, and an old output file untouched. Words too few
// for the promised bytes are found once the words are read; everything else
// while the container is loaded.
TEST(DecompressionRun, MalformedContainersTable) {
  const std::string AtLoading = Mode + Opened + Loading;
  const std::string AtDecoding = AtLoading + Decompressing;
  const std::map<Status, std::string> transcripts = {
      {Status::SignatureIncorrect, AtLoading + Timed("ERROR: Signature incorrect!\n")},
      {Status::HeaderIncomplete, AtLoading + Timed("ERROR: Header incomplete!\n")},
      {Status::TooManyNodes, AtLoading + Timed("ERROR: Too many tree nodes!\n")},
      {Status::EntriesIncomplete, AtLoading + Timed("ERROR: Tree entries incomplete!\n")},
      {Status::TreeMissing, AtLoading + Timed("ERROR: Tree missing!\n")},
      {Status::NodeIdOutOfRange, AtLoading + Timed("ERROR: Node id out of range!\n")},
      {Status::NodeIdRepeated, AtLoading + Timed("ERROR: Node id repeated!\n")},
      {Status::UnknownChildNode, AtLoading + Timed("ERROR: Unknown child node!\n")},
      {Status::TreeMalformed, AtLoading + Timed("ERROR: Tree malformed!\n")},
      {Status::DataIncomplete, AtDecoding + Timed("ERROR: Compressed data incomplete!\n")},
  };
  for (const container_builder::MalformedContainer& c : container_builder::MalformedContainers()) {
    ASSERT_EQ(transcripts.count(c.expected), 1u) << c.name;
    for (bool oldFile : {false, true}) {
      Scratch scratch;
      if (oldFile) WriteFile(scratch.dir / "out", OldOutput);
      RunResult run = scratch.Decompress(c.container);
      const std::string where = std::string(c.name) + (oldFile ? ", old file" : ", no old file");
      EXPECT_EQ(run.exitCode, 255) << where;
      EXPECT_EQ(Transcript(run), transcripts.at(c.expected)) << where;
      if (oldFile) {
        EXPECT_EQ(ReadFile(scratch.dir / "out"), OldOutput) << where;
        EXPECT_EQ(scratch.dir.Names(), (std::vector<std::string>{"in", "out"})) << where;
      } else {
        EXPECT_EQ(scratch.dir.Names(), std::vector<std::string>{"in"}) << where;
      }
    }
  }
}

// ---- The run in this process, with a fault in the memory layer ---------------

namespace {

std::string DecompressHere(const ScratchDir& dir, unsigned failAllocation) {
  return Masked(RunHere(RestoreFile, dir / "in", dir / "out", dir / "console",
                        {PreferPages, NoMapping, {OsFault::Allocation, failAllocation}}));
}

}  // namespace

// With the output's pages refused, the run's second allocation is the output block (the first holds the
// container): the plain allocation error, nothing written.
TEST(DecompressionRun, OutputBlockThatCannotBeHad) {
  ScratchDir dir;
  WriteFile(dir / "in", Abracadabra());
  WriteFile(dir / "out", OldOutput);
  EXPECT_EQ(DecompressHere(dir, 2), Opened + Loading + Decompressing + "Error: Could not allocate memory! Aborting...");
  EXPECT_EQ(ReadFile(dir / "out"), OldOutput);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"console", "in", "out"}));
}

// A container whose words cannot hold the promised bytes is refused before
// the output block is asked for, so the failing allocation is never reached.
TEST(DecompressionRun, ShortStreamIsRefusedBeforeTakingMemory) {
  ScratchDir dir;
  WriteFile(dir / "in", Header(/*size=*/0xFFFFFFFF, /*nodes=*/5) + ThreeLeafTree() + Word(0));
  EXPECT_EQ(DecompressHere(dir, 2), Opened + Loading + Decompressing + Timed("ERROR: Compressed data incomplete!\n"));
  EXPECT_FALSE(Exists(dir / "out"));
}

// ---- Round trips through the real program ------------------------------------

namespace {

Bytes RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

Bytes SkewedBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::geometric_distribution<int> value(0.3);
  Bytes bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(value(random));
  return bytes;
}

}  // namespace

TEST(DecompressionRun, RoundTripsThroughTheProgram) {
  Bytes allValues;
  for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(v));
  struct Case {
    std::string name;
    Bytes input;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one value", Bytes(5000, 0xFF)},
      {"two values", ToBytes("abbabababbbaaab")},
      {"all 256 values", allValues},
      {"random", RandomBytes(300000, 7)},
      {"skewed", SkewedBytes(300000, 11)},
      // a has a 1-bit code, b and c 2-bit ones: b starts at bit 31 of word 0.
      {"a code spanning two words", ToBytes(std::string(31, 'a') + "bc")},
      // Two values of 1 bit each: 64 bytes fill two words exactly.
      {"a stream filling its last word", ToBytes(std::string(40, 'x') + std::string(24, 'y'))},
      {"the depth-32 Fibonacci input", testing_support::DeepTreeInput(33)},
  };
  ASSERT_EQ(cases.back().input.size(), 7881195u);
  for (const char* path : {"/bin/ls", "/usr/share/common-licenses/GPL-3"})
    if (Exists(path)) cases.push_back({path, ReadFile(path)});
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "in", c.input);
    RunBryllo({"in", "packed"}, {.workingDirectory = dir.path()});
    ASSERT_TRUE(Exists(dir / "packed")) << c.name;
    RunResult run = RunBryllo({"-d", "packed", "out"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(Transcript(run), Complete) << c.name;
    EXPECT_TRUE(ReadFile(dir / "out") == c.input) << c.name;
  }
}
