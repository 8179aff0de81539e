// Both runs under every fault the platform layer can inject: the exact
// console lines up to the failing stage, the status returned for the front
// end, the old output kept byte for byte, and no temporary file left beside
// it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli_support.h"
#include "in_process.h"
#include "memory_codec.h"
#include "platform/workers.h"
#include "runs/script_runs.h"

using namespace testing_support;

namespace {

const std::string OldOutput = "the old output, which must survive\n";

struct FaultCase {
  const char* name;
  std::vector<InjectedFault> faults;
  bool reachesSaving;  // the run gets as far as its saving stage
  std::string line;    // the error, as printed
};

// The status a run returns with each of the lines above.
bryllo::Status StatusOf(const std::string& line) {
  if (line.find("opening") != std::string::npos) return bryllo::Status::OpenFailed;
  if (line.find("reading") != std::string::npos) return bryllo::Status::ReadFailed;
  if (line.find("allocate") != std::string::npos) return bryllo::Status::NoMemory;
  if (line.find("creating") != std::string::npos) return bryllo::Status::CreateFailed;
  return bryllo::Status::WriteFailed;
}

const FaultCase Cases[] = {
    {"input cannot be opened", {{OsFault::Open, 1}}, false, "TT:TT:TT : Error while opening file!\n"},
    {"input is shorter than its size", {{OsFault::ShortRead, 1}}, false, "TT:TT:TT : Error while reading file!\n"},
    {"no memory for the input", {{OsFault::Allocation, 1}}, false, "Error: Could not allocate memory! Aborting..."},
    // Made in the output's pages, then at the saving stage.
    {"output cannot be created", {{OsFault::Create, 1, 2}}, true, "TT:TT:TT : Error while creating file!\n"},
    {"in pieces: the disk is full", {{OsFault::Write, 1}}, true, "TT:TT:TT : Error while writing file!\n"},
    {"in pieces: the data cannot be synced", {{OsFault::Sync, 1}}, true, "TT:TT:TT : Error while writing file!\n"},
    {"in pieces: the output cannot be closed", {{OsFault::Close, 1}}, true, "TT:TT:TT : Error while writing file!\n"},
    {"in pieces: the name cannot be replaced", {{OsFault::Rename, 1}}, true, "TT:TT:TT : Error while writing file!\n"},
    {"mapped: the data cannot be synced", {PreferPages, {OsFault::Sync, 1}}, true, "TT:TT:TT : Error while writing file!\n"},
    {"mapped: the output cannot be closed", {PreferPages, {OsFault::Close, 1}}, true, "TT:TT:TT : Error while writing file!\n"},
    {"mapped: the name cannot be replaced", {PreferPages, {OsFault::Rename, 1}}, true,
     "TT:TT:TT : Error while writing file!\n"},
    // Made in memory and written.
    {"written: the output cannot be created", {PreferPages, NoMapping, {OsFault::Create, 1, 2}}, true,
     "TT:TT:TT : Error while creating file!\n"},
    {"written: the disk is full", {PreferPages, NoMapping, {OsFault::Write, 1}}, true, "TT:TT:TT : Error while writing file!\n"},
    {"written: the data cannot be synced", {PreferPages, NoMapping, {OsFault::Sync, 1}}, true, "TT:TT:TT : Error while writing file!\n"},
    {"written: the output cannot be closed", {PreferPages, NoMapping, {OsFault::Close, 1}}, true,
     "TT:TT:TT : Error while writing file!\n"},
    {"written: the name cannot be replaced", {PreferPages, NoMapping, {OsFault::Rename, 1}}, true,
     "TT:TT:TT : Error while writing file!\n"},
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
      bryllo::Status status = bryllo::Status::Ok;
      EXPECT_EQ(RunHere(restoring ? RestoreFile : CompressFile, dir / "in", dir / "out", dir / "console", c.faults,
                        &status),
                expected)
          << name;
      EXPECT_EQ(status, StatusOf(c.line)) << name;
      EXPECT_EQ(ReadFile(dir / "out"), ToBytes(OldOutput)) << name;
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"console", "in", "out"})) << name;
    }
  }
}

// The script front end's runs under the same faults at the output: the
// status of the console runs, blamed on the output's name (the message names
// it), and the old output kept.
TEST(Faults, TheScriptRunsBlameTheOutputForItsFaults) {
  const Bytes input = ToBytes("abracadabra, abracadabra");
  const Bytes container = CompressInMemory(input);
  for (bool restoring : {false, true}) {
    for (const FaultCase& c : Cases) {
      if (!c.reachesSaving) continue;
      const std::string name = std::string(restoring ? "restore: " : "compress: ") + c.name;
      ScratchDir dir;
      WriteFile(dir / "in", restoring ? container : input);
      WriteFile(dir / "out", OldOutput);
      const std::string in = dir / "in", out = dir / "out";
      Job job;
      job.input = in.c_str();
      job.output = out.c_str();
      JobOutcome outcome;
      for (const InjectedFault& f : c.faults) OsInjectFault(f.fault, f.count, f.times);
      (restoring ? RestoreJob : CompressJob)(job, &outcome);
      OsClearFaults();
      EXPECT_EQ(outcome.status, StatusOf(c.line)) << name;
      EXPECT_TRUE(outcome.atOutput) << name;
      EXPECT_EQ(ReadFile(dir / "out"), ToBytes(OldOutput)) << name;
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in", "out"})) << name;
    }
  }
}

// Without a fault both runs succeed, made in pieces written to the output,
// in its pages, or in memory and written at the end, on an input small
// enough to be read and on one large enough to be mapped: the same lines
// and the same bytes every way. (The scratch folder is on a disk, where the
// pieces are the first way; on tmpfs it is the pages.)
TEST(Faults, EveryPathGivesTheSameBytesAndLines) {
  Bytes large;
  for (uint32_t i = 0; large.size() < (3u << 20); ++i) large.push_back(static_cast<uint8_t>((i * i) >> 9));
  for (const Bytes& input : {ToBytes("abracadabra, abracadabra"), large}) {
    const Bytes container = CompressInMemory(input);
    const std::pair<const char*, std::vector<InjectedFault>> ways[] = {
        {"in pieces", {}}, {"mapped", {PreferPages}}, {"written", {PreferPages, NoMapping}}};
    for (const auto& [way, faults] : ways) {
      const std::string name = std::to_string(input.size()) + " bytes, " + way;
      ScratchDir dir;
      WriteFile(dir / "in", input);
      WriteFile(dir / "out", OldOutput);
      bryllo::Status compressStatus = bryllo::Status::PlanMismatch, restoreStatus = bryllo::Status::PlanMismatch;
      const std::string compressed =
          RunHere(CompressFile, dir / "in", dir / "out", dir / "console", faults, &compressStatus);
      EXPECT_EQ(compressStatus, bryllo::Status::Ok) << name;
      const std::string done = CompressStages + "TT:TT:TT : Done.\n";
      EXPECT_EQ(compressed.substr(0, done.size()), done) << name;
      EXPECT_EQ(ReadFile(dir / "out"), container) << name;
      const std::string restored =
          RunHere(RestoreFile, dir / "out", dir / "back", dir / "console", faults, &restoreStatus);
      EXPECT_EQ(restoreStatus, bryllo::Status::Ok) << name;
      EXPECT_EQ(restored.substr(0, RestoreStages.size()), RestoreStages) << name;
      EXPECT_NE(restored.find("TT:TT:TT : Done.\n"), std::string::npos) << name;
      EXPECT_EQ(ReadFile(dir / "back"), input) << name;
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"back", "console", "in", "out"})) << name;
    }
  }
}

// An input of 8 MiB or more that is read rather than mapped is read in
// pieces side by side (on POSIX systems; Windows reads it in one); any one
// piece cut short is the reading error, and the run ends there.
TEST(Faults, AShortPieceOfALargeReadIsAReadingError) {
  std::mt19937 random(8);
  Bytes input(9 << 20);
  for (uint8_t& b : input) b = static_cast<uint8_t>(random());
  const Bytes container = CompressInMemory(input);
  ASSERT_GE(container.size(), size_t{8} << 20);
#ifdef _WIN32
  const unsigned pieces = 1;
#else
  // One piece per core, at most two for this size.
  const unsigned pieces = bryllo::detail::UsableCores() >= 2 ? 2 : 1;
#endif
  for (bool restoring : {false, true}) {
    for (unsigned piece = 1; piece <= pieces; ++piece) {
      const std::string name = std::string(restoring ? "restore" : "compress") + ", piece " + std::to_string(piece);
      ScratchDir dir;
      WriteFile(dir / "in", restoring ? container : input);
      WriteFile(dir / "out", OldOutput);
      EXPECT_EQ(RunHere(restoring ? RestoreFile : CompressFile, dir / "in", dir / "out", dir / "console",
                        {NoMapping, {OsFault::ShortRead, piece}}),
                "TT:TT:TT : Error while reading file!\n")
          << name;
      EXPECT_EQ(ReadFile(dir / "out"), ToBytes(OldOutput)) << name;
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"console", "in", "out"})) << name;
    }
  }
}
