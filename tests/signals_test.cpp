// Interrupting signals during a large run on several threads: SIGINT,
// SIGTERM and SIGHUP at "Saving to file..." end the run and leave the old
// output and no temporary file; a signal the program inherits as ignored
// stays ignored, so a run under `nohup` completes. And files cut short or
// filled up under a mapping: the reading or writing error, never a death
// by the fault.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "console/console.h"
#include "in_process.h"
#include "platform/platform.h"
#include "runs/runs.h"

using namespace testing_support;

namespace {

struct Child {
  pid_t pid;
  int output;  // the read end of the child's standard output
};

// Forks a child whose standard output is a pipe. In the child, returns a
// Child with pid 0; in the parent, the child and the pipe's reading end.
Child ForkWithOutputPipe() {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    dup2(ends[1], 1);
    close(ends[1]);
    return {0, -1};
  }
  close(ends[1]);
  return {pid, ends[0]};
}

// Starts the program on `words` in `folder`, with `ignored` set to SIG_IGN
// as a shell does for `nohup` and for background jobs.
Child Start(const std::string& folder, const std::vector<std::string>& words, int ignored = 0) {
  const Child child = ForkWithOutputPipe();
  if (child.pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(120);
    if (ignored != 0) signal(ignored, SIG_IGN);
    std::vector<char*> argv{const_cast<char*>(BRYLLO_BINARY)};
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(BRYLLO_BINARY, argv.data());
    _exit(121);
  }
  return child;
}

// Reads the child's output until `line` has appeared (true) or it ends.
bool ReadUntil(const Child& child, const std::string& line, std::string* seen) {
  char buffer[512];
  while (seen->find(line) == std::string::npos) {
    const ssize_t got = read(child.output, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// Reads the rest of the output and waits for the child; its wait status.
int Finish(const Child& child, std::string* seen) {
  char buffer[512];
  ssize_t got;
  while ((got = read(child.output, buffer, sizeof buffer)) > 0) seen->append(buffer, static_cast<size_t>(got));
  close(child.output);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return status;
}

// Some 24 MB of skewed bytes: counted and packed on every core, and large
// enough that the signal finds the run still saving.
Bytes LargeInput() {
  std::mt19937 random(99);
  std::geometric_distribution<int> value(0.2);
  Bytes bytes(24 << 20);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(value(random));
  return bytes;
}

const std::string OldOutput = "the old output\n";

}  // namespace

TEST(Signals, InterruptionWhileSavingLeavesTheOldOutputAlone) {
  const Bytes input = LargeInput();
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    ScratchDir dir;
    WriteFile(dir / "in", input);
    WriteFile(dir / "out", OldOutput);
    Child child = Start(dir.path(), {"in", "out"});
    std::string seen;
    const bool saving = ReadUntil(child, "Saving to file...", &seen);
    kill(child.pid, signalNumber);
    const int status = Finish(child, &seen);
    ASSERT_TRUE(saving) << strsignal(signalNumber) << ": " << seen;
    // The run may have finished before the signal came; either way nothing
    // but a complete output may stand under the name.
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signalNumber);
      EXPECT_EQ(ReadFile(dir / "out"), ToBytes(OldOutput)) << strsignal(signalNumber);
    } else {
      EXPECT_NE(seen.find("Done."), std::string::npos) << strsignal(signalNumber);
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in", "out"})) << strsignal(signalNumber);
  }
}

TEST(Signals, AnInheritedIgnoredHangupStaysIgnored) {
  const Bytes input = LargeInput();
  ScratchDir dir;
  WriteFile(dir / "in", input);
  Child child = Start(dir.path(), {"in", "out"}, SIGHUP);
  std::string seen;
  const bool saving = ReadUntil(child, "Saving to file...", &seen);
  kill(child.pid, SIGHUP);
  const int status = Finish(child, &seen);
  ASSERT_TRUE(saving) << seen;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_NE(seen.find("Done."), std::string::npos) << seen;
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in", "out"}));
  EXPECT_GT(ReadFile(dir / "out").size(), 12u);
}

// ---- Files cut short under a mapping ------------------------------------------

namespace {

// Runs `body` in a child process whose standard output is a pipe, with the
// runs' report of access faults in mapped files set up; returns the child's
// output, times masked, and its wait status.
template <class Body>
std::pair<std::string, int> InChild(Body body) {
  const Child child = ForkWithOutputPipe();
  if (child.pid == 0) {
    if (InitConsole() != 1) _exit(120);
    ReportMappedFaults();
    body();
    _exit(0);  // the body was to end through the fault
  }
  std::string seen;
  const int status = Finish(child, &seen);
  return {MaskTimes(seen), status};
}

std::vector<std::string> Temporaries(const ScratchDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.Names())
    if (name.rfind(".bryllo-", 0) == 0) found.push_back(name);
  return found;
}

// A child that ended as a failed run does: exit status 255, the one error
// line, no temporary file and the old output kept.
void ExpectEndedAsAFailedRun(const std::pair<std::string, int>& child, const std::string& line,
                             const ScratchDir& dir) {
  const auto& [output, status] = child;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(output, line);
  EXPECT_TRUE(Temporaries(dir).empty());
  EXPECT_EQ(ReadFile(dir / "out"), ToBytes(OldOutput));
}

}  // namespace

// Another process cuts the mapped input short: the next access faults, and
// the run ends as a failed read does.
TEST(MappedFiles, AnInputCutShortIsAReadingError) {
  ScratchDir dir;
  WriteFile(dir / "in", Bytes(8 << 20, 'x'));
  WriteFile(dir / "out", OldOutput);
  const auto child = InChild([&] {
    OsBlock input;
    if (OsReadWholeFile((dir / "in").c_str(), 0xFFFFFFFFu, &input) != OsReadResult::Ok) _exit(121);
    OsOutputFile file;
    if (!file.Create((dir / "out").c_str()) || !file.Write("partial", 7)) _exit(122);
    if (truncate((dir / "in").c_str(), 0) != 0) _exit(123);
    volatile uint8_t last = input.data()[input.size() - 1];
    (void)last;
  });
  ExpectEndedAsAFailedRun(child, "TT:TT:TT : Error while reading file!\n", dir);
}

namespace {
constexpr int FaultingThreads = 7;
std::atomic<int> reports{0};

// The run's report, which then gives the other faulting threads a second to
// report too, as they would if nothing stopped them.
void ReportAndWaitForTheOthers(bool output) {
  PrintTimedLineInSignal(ConsoleText(output ? bryllo::Status::WriteFailed : bryllo::Status::ReadFailed));
  reports.fetch_add(1);
  for (int wait = 0; wait < 100 && reports.load() < FaultingThreads; ++wait) {
    const timespec pause{0, 10000000};
    nanosleep(&pause, nullptr);
  }
}
}  // namespace

// Seven threads fault on a mapped input cut short, all at once: one report,
// however many fault, and the run ends after it.
TEST(MappedFiles, ManyThreadsFaultingGiveOneReport) {
  constexpr int Threads = FaultingThreads;
  ScratchDir dir;
  WriteFile(dir / "in", Bytes(8 << 20, 'x'));
  WriteFile(dir / "out", OldOutput);
  const auto child = InChild([&] {
    OsOnMappedFault(ReportAndWaitForTheOthers, ExitAfterRun);
    OsBlock input;
    if (OsReadWholeFile((dir / "in").c_str(), 0xFFFFFFFFu, &input) != OsReadResult::Ok) _exit(121);
    if (truncate((dir / "in").c_str(), 0) != 0) _exit(123);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < Threads; ++k)
      threads.emplace_back([&, k] {
        ready.fetch_add(1);
        while (ready.load() < Threads) {
        }
        volatile uint8_t byte = input.data()[input.size() / Threads * k];
        (void)byte;
      });
    for (std::thread& thread : threads) thread.join();
  });
  ExpectEndedAsAFailedRun(child, "TT:TT:TT : Error while reading file!\n", dir);
}

// The output's pages are lost under the mapping (here cut short by another
// process, as a failing disk would): the run ends as a failed write does.
TEST(MappedFiles, AnOutputPageThatFaultsIsAWritingError) {
  ScratchDir dir;
  WriteFile(dir / "out", OldOutput);
  const auto child = InChild([&] {
    OsInjectFault(PreferPages.fault, PreferPages.count, PreferPages.times);  // the pages, on any file system
    OsOutputFile file;
    if (file.CreateSized((dir / "out").c_str(), 8 << 20) != OsOutputFile::Way::Pages) _exit(121);
    for (const std::string& name : Temporaries(dir))
      if (truncate((dir / name).c_str(), 0) != 0) _exit(122);
    file.Pages()[(8 << 20) - 1] = 1;
  });
  ExpectEndedAsAFailedRun(child, "TT:TT:TT : Error while writing file!\n", dir);
}

// A real run whose input is cut short while it codes: whenever the cut
// lands, the run either fails with the reading error or completes with the
// whole input's container; it never dies of the fault or leaves a file.
TEST(MappedFiles, AnInputCutShortDuringARun) {
  const Bytes input = LargeInput();
  ScratchDir dir;
  WriteFile(dir / "in", input);
  WriteFile(dir / "out", OldOutput);
  Child child = Start(dir.path(), {"in", "out"});
  std::string seen;
  ReadUntil(child, "Initialization...", &seen);
  ASSERT_EQ(truncate((dir / "in").c_str(), 0), 0);
  const int status = Finish(child, &seen);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 255);
  if (seen.find("Error while reading file!") != std::string::npos) {
    EXPECT_EQ(ReadFile(dir / "out"), ToBytes(OldOutput));
  } else {
    EXPECT_NE(seen.find("Done."), std::string::npos) << seen;
  }
  EXPECT_TRUE(Temporaries(dir).empty());
}

// A tmpfs too small for the result: the writing error, not a fault.
TEST(MappedFiles, AFullTmpfsIsAWritingError) {
  ScratchDir dir;
  const std::string small = dir / "small";
  mkdir(small.c_str(), 0755);
  if (system(("mount -t tmpfs -o size=2m tmpfs " + small + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  const Bytes input = LargeInput();
  WriteFile(dir / "in", Bytes(input.begin(), input.begin() + (6 << 20)));
  RunResult run = RunBryllo({"in", small + "/out"}, {.workingDirectory = dir.path()});
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(small)) left.push_back(entry.path().filename());
  [[maybe_unused]] const int unmounted = system(("umount " + small).c_str());
  EXPECT_EQ(run.exitCode, 255);
  // Every stage, then the error: the pages are never mapped past the free
  // space, where the first write beyond it would fault in the middle of coding.
  EXPECT_EQ(AfterBanner(MaskTimes(run.output)),
            "-> Compression Mode...\n" + CompressStages + "TT:TT:TT : Error while writing file!\n");
  EXPECT_TRUE(left.empty());
}
