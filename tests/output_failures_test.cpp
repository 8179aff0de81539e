// Every way the output of a run can fail to be made, compressing and
// restoring alike: one clear line after the progress up to the saving
// stage, no statistics and no time line, the old file (if any) byte for
// byte as it was, and nothing left over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"
#include "container_builder.h"

using namespace testing_support;
using container_builder::Header;
using container_builder::Leaf;
using container_builder::operator+;

TEST(Runs, OutputFailuresTableBothWays) {
  // Each result is larger than the file size limit of 50 bytes below: an
  // 88-byte container, and 100000 bytes restored from a 20-byte one.
  struct Direction {
    const char* name;
    std::vector<std::string> switches;
    Bytes input;
    std::string progress;
  };
  const Direction directions[] = {
      {"compressing", {}, ToBytes("abracadabra"), "-> Compression Mode...\n" + CompressStages},
      {"restoring", {"-d"}, Header(/*size=*/100000, /*nodes=*/1) + Leaf('a'), "-> Decompression Mode...\n" + RestoreStages},
  };
  struct Case {
    const char* name;
    std::string output;  // relative to the scratch folder, or absolute
    bool oldFile;        // whether a file already stands under the name
    uint64_t fileSizeLimit;
    const char* line;
  };
  const Case cases[] = {
      {"missing folder", "nowhere/out", false, 0, "Error while creating file!\n"},
      {"name inside a file", "in/out", false, 0, "Error while creating file!\n"},
      {"name of a folder", "folder", false, 0, "Error while creating file!\n"},
#ifndef _WIN32
      {"file size limit, new file", "out", false, 50, "Error while writing file!\n"},
      {"file size limit, old file kept", "out", true, 50, "Error while writing file!\n"},
      {"full device", "/dev/full", false, 0, "Error while writing file!\n"},
#endif
  };
  const Bytes old = ToBytes("the old content, longer than fifty bytes to see a cut tail........");
  for (const Direction& d : directions) {
    for (const Case& c : cases) {
      if (c.output == "/dev/full" && !Exists("/dev/full")) continue;
      const std::string where = std::string(d.name) + ", " + c.name;
      ScratchDir dir;
      WriteFile(dir / "in", d.input);
      MakeFolder(dir / "folder");
      if (c.oldFile) WriteFile(dir / c.output, old);
      const std::vector<std::string> before = dir.Names();
      std::vector<std::string> words = d.switches;
      words.insert(words.end(), {"in", c.output});
      const RunResult run = RunBryllo(words, {.fileSizeLimit = c.fileSizeLimit, .workingDirectory = dir.path()});
      EXPECT_EQ(run.exitCode, 255) << where;
      EXPECT_EQ(MaskTimes(AfterBanner(run.output)), d.progress + "TT:TT:TT : " + c.line) << where;
      EXPECT_EQ(dir.Names(), before) << where;
      if (c.oldFile) {
        EXPECT_EQ(ReadFile(dir / c.output), old) << where;
      }
    }
  }
}
