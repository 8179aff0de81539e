// Interrupting signals during a large run on several threads: SIGINT,
// SIGTERM and SIGHUP at "Saving to file..." end the run and leave the old
// output and no temporary file; a signal the program inherits as ignored
// stays ignored, so a run under `nohup` completes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli_support.h"

using namespace testing_support;

namespace {

struct Child {
  pid_t pid;
  int output;  // the read end of the child's standard output
};

// Starts the program on `words` in `folder`, with `ignored` set to SIG_IGN
// as a shell does for `nohup` and for background jobs.
Child Start(const std::string& folder, const std::vector<std::string>& words, int ignored = 0) {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    dup2(ends[1], 1);
    close(ends[1]);
    if (chdir(folder.c_str()) != 0) _exit(120);
    if (ignored != 0) signal(ignored, SIG_IGN);
    std::vector<char*> argv{const_cast<char*>(BRYLLO_BINARY)};
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(BRYLLO_BINARY, argv.data());
    _exit(121);
  }
  close(ends[1]);
  return {pid, ends[0]};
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
