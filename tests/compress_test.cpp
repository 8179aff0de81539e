// The compression run as a user sees it: the exact console lines and
// numbers, the file it writes, and every way it can fail without leaving a
// partial file or damaging one that was there.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <vector>

#include "cli_support.h"
#include "in_process.h"
#include "platform/platform.h"

using namespace testing_support;

namespace {

const std::string Progress = "-> Compression Mode...\n" + CompressStages;

std::string Statistics(uint64_t original, uint64_t packed, uint64_t container, unsigned ratio) {
  return "TT:TT:TT : Done.\n"
         "TT:TT:TT : Time needed: 0 seconds\n"
         "TT:TT:TT : Original file size :   " + std::to_string(original) + " bytes\n" +
         "TT:TT:TT : Compressed file size (without overhead): " + std::to_string(packed) + " bytes\n" +
         "TT:TT:TT : Compressed file size : " + std::to_string(container) + " bytes\n" +
         "TT:TT:TT : Compression Ratio: " + std::to_string(ratio) + " %\n";
}

std::string Transcript(const RunResult& run) { return MaskTimes(AfterBanner(run.output)); }

}  // namespace

TEST(CompressionRun, TranscriptsTable) {
  Bytes ratioExample;
  ratioExample.insert(ratioExample.end(), 288, 'a');
  ratioExample.insert(ratioExample.end(), 56, 'b');
  ratioExample.insert(ratioExample.end(), 56, 'c');
  struct Case {
    const char* name;
    Bytes input;
    uint64_t packed, container;
    unsigned ratio;
  };
  const Case cases[] = {
      {"empty", {}, 0, 12, 0},
      {"abracadabra", ToBytes("abracadabra"), 4, 88, 800},
      {"aaaa", Bytes(4, 'a'), 0, 20, 500},
      // 116 / 400 * 100 is 28.999999999999996 in double arithmetic.
      {"ratio truncates the double result", ratioExample, 64, 116, 28},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "in", c.input);
    RunResult run = RunBryllo({"in", "out"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(run.exitCode, 255) << c.name;
    EXPECT_EQ(Transcript(run), Progress + Statistics(c.input.size(), c.packed, c.container, c.ratio)) << c.name;
    EXPECT_EQ(ReadFile(dir / "out").size(), c.container) << c.name;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in", "out"})) << c.name;
  }
}

TEST(CompressionRun, WritesTheWorkedContainer) {
  ScratchDir dir;
  WriteFile(dir / "in", std::string("abracadabra"));
  RunBryllo({"in", "out"}, {.workingDirectory = dir.path()});
  Bytes out = ReadFile(dir / "out");
  ASSERT_EQ(out.size(), 88u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), (Bytes{'M', 'k', 'V', 'a', 11, 0, 0, 0, 9, 0, 0, 0}));
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x3E, 0x15, 0x1F, 0x00}));
}

TEST(CompressionRun, SameNameForInputAndOutputReplacesTheInput) {
  ScratchDir dir;
  WriteFile(dir / "f", std::string("abracadabra"));
  RunResult run = RunBryllo({"f", "f"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(Transcript(run), Progress + Statistics(11, 4, 88, 800));
  EXPECT_EQ(ReadFile(dir / "f").size(), 88u);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"});
}

TEST(CompressionRun, ReplacesALongerFileWithoutATail) {
  ScratchDir dir;
  WriteFile(dir / "in", std::string("ab"));
  WriteFile(dir / "out", Bytes(5000, 'x'));
  RunBryllo({"in", "out"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(ReadFile(dir / "out").size(), 40u);
}

TEST(CompressionRun, InputFailuresTable) {
  struct Case {
    const char* name;
    std::string input;
    const char* line;
  };
  std::vector<Case> cases = {
      {"missing file", "missing", "Error while opening file!\n"},
      {"folder", "folder", "Error while opening file!\n"},
      // A sparse file of 2^32 bytes: refused by its size, never read.
      {"4 GiB", "huge", "Error: File is too large (4 GiB or more)!\n"},
  };
#ifndef _WIN32
  // A sysfs attribute gives its size as a page but holds a few bytes: a read
  // shorter than the size, which must not be taken as the whole file.
  const std::string attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat attributeStatus {};
  if (stat(attribute.c_str(), &attributeStatus) == 0 && attributeStatus.st_size > static_cast<off_t>(ReadFile(attribute).size()))
    cases.push_back({"a file shorter than its size", attribute, "Error while reading file!\n"});
#endif
  for (const Case& c : cases) {
    ScratchDir dir;
    MakeFolder(dir / "folder");
    WriteFile(dir / "huge", Bytes{});
    ASSERT_TRUE(SetFileSize(dir / "huge", uint64_t{1} << 32));
    RunResult run = RunBryllo({c.input, "out"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(Transcript(run), std::string("-> Compression Mode...\nTT:TT:TT : ") + c.line) << c.name;
    EXPECT_FALSE(Exists(dir / "out")) << c.name;
  }
}

TEST(CompressionRun, WordBufferAllocationFailure) {
  ScratchDir dir;
  WriteFile(dir / "in", std::string("abracadabra"));
  // With the output's pages refused, the run's second allocation is the
  // container (the first holds the input).
  EXPECT_EQ(RunHere(CompressFile, dir / "in", dir / "out", dir / "console",
                    {PreferPages, NoMapping, {OsFault::Allocation, 2}}),
            CompressMaking + "Error: Could not allocate memory! Aborting...");
  EXPECT_FALSE(Exists(dir / "out"));
}
