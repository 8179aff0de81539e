// Both runs under every fault the platform layer can inject: the exact
// console lines up to the failing stage, the old output kept byte for byte,
// and no temporary file left beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"
#include "in_process.h"
#include "memory_codec.h"

using namespace testing_support;

namespace {

const std::string OldOutput = "the old output, which must survive\n";

struct FaultCase {
  const char* name;
  InjectedFault fault;
  bool reachesSaving;  // the run gets as far as its saving stage
  std::string line;    // the error, as printed
};

const FaultCase Cases[] = {
    {"input cannot be opened", {OsFault::Open, 1}, false, "TT:TT:TT : Error while opening file!\n"},
    {"input is shorter than its size", {OsFault::ShortRead, 1}, false, "TT:TT:TT : Error while reading file!\n"},
    {"no memory for the input", {OsFault::Allocation, 1}, false, "Error: Could not allocate memory! Aborting..."},
    {"output cannot be created", {OsFault::Create, 1}, true, "TT:TT:TT : Error while creating file!\n"},
    {"the disk is full", {OsFault::Write, 1}, true, "TT:TT:TT : Error while writing file!\n"},
    {"the data cannot be synced", {OsFault::Sync, 1}, true, "TT:TT:TT : Error while writing file!\n"},
    {"the name cannot be replaced", {OsFault::Rename, 1}, true, "TT:TT:TT : Error while writing file!\n"},
};

}  // namespace

TEST(Faults, EveryFaultEndsTheRunKeepingTheOldOutput) {
  const Bytes input = ToBytes("abracadabra, abracadabra");
  const Bytes container = CompressInMemory(input);
  for (bool restoring : {false, true}) {
    for (const FaultCase& c : Cases) {
      const std::string name = std::string(restoring ? "restore: " : "compress: ") + c.name;
      ScratchDir dir;
      WriteFile(dir / "in", restoring ? container : input);
      WriteFile(dir / "out", OldOutput);
      const std::string& stages = restoring ? RestoreStages : CompressStages;
      const std::string expected = (c.reachesSaving ? stages : "") + c.line;
      EXPECT_EQ(RunHere(restoring ? DecompressFile : CompressFile, dir / "in", dir / "out", dir / "console", {c.fault}),
                expected)
          << name;
      EXPECT_EQ(ReadFile(dir / "out"), ToBytes(OldOutput)) << name;
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"console", "in", "out"})) << name;
    }
  }
}

// Without a fault the same runs succeed, so the faults above are what fails.
TEST(Faults, WithoutAFaultBothRunsWriteTheirOutput) {
  const Bytes input = ToBytes("abracadabra, abracadabra");
  ScratchDir dir;
  WriteFile(dir / "in", input);
  WriteFile(dir / "out", OldOutput);
  EXPECT_NE(RunHere(CompressFile, dir / "in", dir / "out", dir / "console").find("Done."), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "out"), CompressInMemory(input));
  EXPECT_NE(RunHere(DecompressFile, dir / "out", dir / "back", dir / "console").find("Done."), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "back"), input);
}
