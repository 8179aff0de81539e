// bry on every system, Windows under wine included: files in a scratch
// folder, each command with its exit status, its messages (standard output
// and error together, as the runner gives them) and the files it leaves.
// The pipes, the terminal and the shell's tables are in bry_test.cpp and
// bry_terminal_test.cpp, which need POSIX.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"
#include "cli_support.h"

using namespace testing_support;

namespace {
std::map<std::string, std::string> FilesIn(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.Names()) {
    const Bytes bytes = ReadFile(dir / name);
    files[name] = std::string(bytes.begin(), bytes.end());
  }
  return files;
}
}  // namespace

TEST(BryFiles, CommandsOnFiles) {
  const std::string text = "abracadabra";
  const std::string packed = BryMember(text);
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::string> before;
    std::string shown;  // what a message starts with; "" for none
    int status;
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {{"notes"}, {{"notes", text}}, "", 0, {{"notes", text}, {"notes.bry", packed}}},
      {{"--rm", "-v", "notes"}, {{"notes", text}}, "notes: 1018.18% (11 => 112 bytes, notes.bry)\n", 0,
       {{"notes.bry", packed}}},
      {{"-d", "notes.bry"}, {{"notes.bry", packed}}, "", 0, {{"notes", text}, {"notes.bry", packed}}},
      {{"-dc", "notes.bry"}, {{"notes.bry", packed}}, text, 0, {{"notes.bry", packed}}},
      {{"-t", "notes.bry"}, {{"notes.bry", packed}}, "", 0, {{"notes.bry", packed}}},
      {{"-d", "-o", "out", "notes.bry"}, {{"notes.bry", packed}}, "", 0, {{"notes.bry", packed}, {"out", text}}},
      {{"notes", "missing"}, {{"notes", text}}, "bry: missing: ", 1, {{"notes", text}, {"notes.bry", packed}}},
      {{"-d", "notes"}, {{"notes", text}}, "bry: notes: unknown suffix -- ignored\n", 1, {{"notes", text}}},
      {{"notes"}, {{"notes", text}, {"notes.bry", "old"}}, "bry: notes.bry already exists; not overwritten\n", 1,
       {{"notes", text}, {"notes.bry", "old"}}},
      {{"-f", "notes"}, {{"notes", text}, {"notes.bry", "old"}}, "", 0, {{"notes", text}, {"notes.bry", packed}}},
      {{"-t", "bad.bry"}, {{"bad.bry", "text"}}, "bry: bad.bry: not a Bryllo container (bad signature)\n", 1,
       {{"bad.bry", "text"}}},
      {{"-d", "cut.bry"}, {{"cut.bry", packed.substr(0, 87)}}, "bry: cut.bry: damaged container (compressed data cut short)\n",
       1, {{"cut.bry", packed.substr(0, 87)}}},
      {{"-V"}, {}, "bry 1.0.0\n", 0, {}},
      {{"-q", "-z"}, {}, "bry: unknown option: -z\n", 1, {}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const auto& [name, content] : c.before) WriteFile(dir / name, content);
    const RunResult run = RunProgram(BRY_BINARY, c.words, {.workingDirectory = dir.path()});
    std::string label;
    for (const std::string& word : c.words) label += word + " ";
    EXPECT_EQ(run.exitCode, c.status) << label << run.output;
    if (c.shown.empty()) {
      EXPECT_EQ(run.output, "") << label;
    } else {
      EXPECT_EQ(run.output.substr(0, c.shown.size()), c.shown) << label;
    }
    EXPECT_EQ(FilesIn(dir), c.after) << label;
  }
}

// Standard output a pipe whose reader has gone: bry ends quietly, by
// SIGPIPE on POSIX as gzip does, with status 1 on Windows, which has no
// such signal; whatever it was writing, nothing is left behind.
TEST(BryFiles, AGoneReaderEndsItQuietly) {
  const std::string packed = BryMember("abracadabra");
#ifdef _WIN32
  const int ended = 1;
#else
  const int ended = 128 + 13;  // SIGPIPE
#endif
  const std::vector<std::string> commands[] = {{"-V"}, {"-h"}, {"-l", "notes.bry"}, {"-dc", "notes.bry"}, {"-c", "notes"}};
  for (const std::vector<std::string>& words : commands) {
    ScratchDir dir;
    WriteFile(dir / "notes", "abracadabra");
    WriteFile(dir / "notes.bry", packed);
    const RunResult run = RunProgram(BRY_BINARY, words, {.brokenPipeStdout = true, .workingDirectory = dir.path()});
    EXPECT_EQ(run.exitCode, ended) << words[0];
    EXPECT_EQ(run.output, "") << words[0];
    EXPECT_EQ(FilesIn(dir), (std::map<std::string, std::string>{{"notes", "abracadabra"}, {"notes.bry", packed}}))
        << words[0];
  }
}
