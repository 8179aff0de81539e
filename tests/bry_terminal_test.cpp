// bry on a real terminal: compressed data is neither written to one nor
// read from one without -f, an existing output is asked about, and a slow
// file shows one progress line that is erased at the end. The program runs
// under sh on a new pseudo-terminal as its standard input, output and error,
// unless the command line redirects them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"
#include "cli_support.h"

using namespace testing_support;

namespace {

struct TerminalRun {
  std::string received;  // what the terminal showed, its "\r\n" line ends as "\n"
  int status = -1;
};

// Runs `command` in `dir` with exactly the given environment (and PATH with
// bry first). When `prompt` appears on the terminal, types `answer`.
TerminalRun RunOnTerminal(const ScratchDir& dir, const std::string& command, std::vector<std::string> environment,
                          const std::string& prompt = "", const std::string& answer = "") {
  TerminalRun run;
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return run;
  const std::string side = ptsname(terminal);
  const std::string folder = std::string(BRY_BINARY).substr(0, std::string(BRY_BINARY).rfind('/'));
  environment.push_back("PATH=" + folder + ":/usr/bin:/bin");
  std::vector<char*> variables;
  for (std::string& variable : environment) variables.push_back(variable.data());
  variables.push_back(nullptr);
  const std::string script = "cd '" + dir.path() + "' || exit 99\n" + command;
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int own = open(side.c_str(), O_RDWR);
    if (own < 0) _exit(120);
    dup2(own, 0);
    dup2(own, 1);
    dup2(own, 2);
    close(own);
    close(terminal);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()), nullptr};
    execve("/bin/sh", argv, variables.data());
    _exit(121);
  }
  bool answered = prompt.empty();
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      run.received.append(buffer, static_cast<size_t>(got));
      if (!answered && run.received.find(prompt) != std::string::npos) {
        answered = true;
        if (write(terminal, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
      }
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program's side is closed
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(terminal);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (size_t at = run.received.find("\r\n"); at != std::string::npos; at = run.received.find("\r\n", at))
    run.received.erase(at, 1);
  return run;
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(BryTerminal, CompressedDataNeitherWrittenToNorReadFromATerminal) {
  struct Case {
    const char* command;
    std::string shown;
    int status;
  };
  const Case cases[] = {
      {"bry < notes", "bry: compressed data not written to a terminal\n", 1},
      {"bry -c notes", "bry: compressed data not written to a terminal\n", 1},
      {"bry -o - notes", "bry: compressed data not written to a terminal\n", 1},
      {"bry -d", "bry: compressed data not read from a terminal\n", 1},
      {"bry -t -", "bry: compressed data not read from a terminal\n", 1},
      {"bry -f < notes", BryMember("abracadabra"), 0},
      {"bry -dc notes.bry", "abracadabra", 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "notes", std::string("abracadabra"));
    WriteFile(dir / "notes.bry", BryMember("abracadabra"));
    const TerminalRun run = RunOnTerminal(dir, c.command, {"TERM=xterm"});
    EXPECT_EQ(run.status, c.status) << c.command;
    EXPECT_EQ(run.received, c.shown) << c.command;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"notes", "notes.bry"})) << c.command;
  }
}

// With -f the terminal is read like any input: here a typed line, whose
// first four bytes are no signature.
TEST(BryTerminal, ForcedRestoreReadsTheTerminal) {
  ScratchDir dir;
  const TerminalRun run = RunOnTerminal(dir, "echo ready; bry -tf", {"TERM=xterm"}, "ready", "not a container\n");
  EXPECT_EQ(run.status, 1);
  const std::string refusal = "bry: (stdin): not a Bryllo container (bad signature)\n";
  EXPECT_GE(run.received.size(), refusal.size());
  EXPECT_EQ(run.received.substr(run.received.size() - std::min(run.received.size(), refusal.size())), refusal)
      << run.received;
}

TEST(BryTerminal, AnExistingOutputIsAskedAbout) {
  const std::string prompt = "bry: notes.bry already exists; overwrite (y/n) ? ";
  struct Case {
    std::string answer;
    int status;
    bool replaced;
  };
  const Case cases[] = {{"y\n", 0, true}, {"Yes\n", 0, true}, {"n\n", 1, false}, {"\n", 1, false}};
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "notes", std::string("abracadabra"));
    WriteFile(dir / "notes.bry", std::string("old"));
    const TerminalRun run = RunOnTerminal(dir, "bry notes", {"TERM=xterm"}, prompt, c.answer);
    EXPECT_EQ(run.status, c.status) << c.answer;
    EXPECT_EQ(run.received.rfind(prompt, 0), 0u) << run.received;
    if (!c.replaced) {
      EXPECT_NE(run.received.find("bry: notes.bry already exists; not overwritten\n"), std::string::npos);
    }
    EXPECT_EQ(ReadText(dir / "notes.bry"), c.replaced ? BryMember("abracadabra") : "old") << c.answer;
  }
  // Standard input that is the data, or -f, asks nothing.
  ScratchDir dir;
  WriteFile(dir / "notes", std::string("abracadabra"));
  WriteFile(dir / "notes.bry", std::string("old"));
  const TerminalRun forced = RunOnTerminal(dir, "bry -f notes", {"TERM=xterm"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.received, "");
  EXPECT_EQ(ReadText(dir / "notes.bry"), BryMember("abracadabra"));
}

// The container arrives in two parts with a pause between them, so the
// restore has taken longer than the progress delay when the second arrives,
// however fast the machine.
TEST(BryTerminal, ASlowRestoreShowsOneProgressLineAndErasesIt) {
  std::mt19937 random(5);
  std::string input(1 << 20, '\0');
  for (char& byte : input) byte = static_cast<char>(random() % 64);
  struct Case {
    const char* options;
    std::vector<std::string> environment;
    bool progress;
  };
  const Case cases[] = {
      {"", {"TERM=xterm"}, true},
      {"", {"TERM=xterm", "NO_COLOR=1"}, true},  // no colour, but still a line
      {"-q", {"TERM=xterm"}, false},
      {"", {"TERM=dumb"}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "big.bry", BryMember(input));
    const std::string command = std::string("(head -c 30000 big.bry; sleep 1; tail -c +30001 big.bry) | bry -d ") +
                                c.options + " > out";
    const TerminalRun run = RunOnTerminal(dir, command, c.environment);
    EXPECT_EQ(run.status, 0) << c.options;
    EXPECT_EQ(ReadText(dir / "out"), input) << c.options;
    if (c.progress) {
      EXPECT_EQ(run.received.rfind("\rbry: (stdin): ", 0), 0u) << run.received;
      EXPECT_NE(run.received.find(" of 1048576 bytes) restoring\x1b[K"), std::string::npos) << run.received;
      // Each drawing's percentage is the share of the bytes it shows.
      const std::string head = "\rbry: (stdin): ";
      for (size_t at = run.received.find(head); at != std::string::npos; at = run.received.find(head, at + 1)) {
        unsigned percent = 0;
        unsigned long long done = 0, total = 0;
        if (sscanf(run.received.c_str() + at + head.size(), "%u%% (%llu of %llu bytes)", &percent, &done, &total) != 3)
          continue;
        EXPECT_EQ(percent, done * 100 / total) << run.received;
      }
      // Erased at the end: nothing after it, and never a line feed.
      EXPECT_EQ(run.received.substr(run.received.size() - 4), "\r\x1b[K") << run.received;
      EXPECT_EQ(run.received.find('\n'), std::string::npos) << run.received;
    } else {
      EXPECT_EQ(run.received, "") << c.options;
    }
  }
}
