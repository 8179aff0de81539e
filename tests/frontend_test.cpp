// The command line, the banner, the time prefix and the exit codes, seen
// from outside: the real binary in a scratch folder with its output captured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"

using namespace testing_support;

namespace {
// The whole text printed after the banner when the words fit neither form. FormsTable compares it
// byte for byte, so a change of wording or spacing in the program must be repeated here.
const std::string Usage =
    " - Usage:\n"
    "   for compression: Bryllo inputfile outputfile\n"
    "   for decompression; Bryllo -d inputfile outputfile\n";
}  // namespace

// The number of words selects the form first; a switch counts only as the first of three words, in
// either case of the letter d. Every row expects exit code 255, so the code cannot tell usage from
// a run and the text has to.
TEST(CommandLine, FormsTable) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string startsWith;  // what follows the banner
  };
  const Case cases[] = {
      {"no words", {}, Usage},
      {"one word", {"in"}, Usage},
      {"two words compress", {"in", "out"}, "-> Compression Mode...\n"},
      {"three words with -d", {"-d", "in", "out"}, "-> Decompression Mode...\n"},
      {"three words with -D", {"-D", "in", "out"}, "-> Decompression Mode...\n"},
      {"three words with another switch", {"-x", "in", "out"}, Usage},
      {"three words with -dd", {"-dd", "in", "out"}, Usage},
      {"four words", {"-d", "in", "out", "more"}, Usage},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // The scratch folder is empty, so "in" does not exist and the rows with a mode go no further
    // than opening it.
    RunResult run = RunBryllo(c.words, {.workingDirectory = dir.path()});
    EXPECT_EQ(run.exitCode, 255) << c.name;
    std::string rest = AfterBanner(run.output);
    // Only the start is compared, because an error line follows the mode line in those rows.
    EXPECT_EQ(rest.substr(0, c.startsWith.size()), c.startsWith) << c.name;
    // A usage row is held to more: nothing may follow the text, and no file may appear in the
    // folder.
    if (c.startsWith == Usage) {
      EXPECT_EQ(rest, Usage) << c.name;
      EXPECT_EQ(dir.Names(), std::vector<std::string>{}) << c.name;
    }
  }
}

// The bare word "-d" must reach the program, so the run starts inside the scratch folder; a full
// path to the file would not look like the switch.
TEST(CommandLine, TwoWordsStartingWithDashDCompressTheFileNamedDashD) {
  ScratchDir dir;
  WriteFile(dir / "-d", std::string("abracadabra"));
  RunResult run = RunBryllo({"-d", "packed"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.output.find("-> Compression Mode...\n"), std::string::npos);
  // 88 bytes is the size of the container of "abracadabra".
  EXPECT_EQ(ReadFile(dir / "packed").size(), 88u);
}

TEST(CommandLine, FailedRunEndsWithTheSameExitCode) {
  ScratchDir dir;
  RunResult run = RunBryllo({"missing", "out"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(MaskTimes(AfterBanner(run.output)), "-> Compression Mode...\nTT:TT:TT : Error while opening file!\n");
  EXPECT_FALSE(Exists(dir / "out"));
}

// The one case here that expects 0 instead of 255: the input is good, yet no output file may
// appear.
TEST(CommandLine, ClosedStandardOutputEndsSilentlyWithZero) {
  if (RunningUnderWine()) GTEST_SKIP() << "wine passes an invalid standard output handle on as a null one";
  ScratchDir dir;
  WriteFile(dir / "in", std::string("abracadabra"));
  RunResult run = RunBryllo({"in", "out"}, {.closeStdout = true, .workingDirectory = dir.path()});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_FALSE(Exists(dir / "out"));
}

// A name outside ASCII, and outside any one ANSI code page on Windows,
// reaches the file system intact, compressing and restoring.
TEST(CommandLine, NamesOutsideAsciiArriveIntact) {
  ScratchDir dir;
  const std::string input = "δεδομένα-文件.txt";
  const std::string packed = "δεδομένα-文件.bry";
  const std::string restored = "restored-ß";
  WriteFile(dir / input, std::string("abracadabra"));
  RunResult compress = RunBryllo({input, packed}, {.workingDirectory = dir.path()});
  EXPECT_NE(compress.output.find("Done."), std::string::npos) << compress.output;
  RunResult restore = RunBryllo({"-d", packed, restored}, {.workingDirectory = dir.path()});
  EXPECT_NE(restore.output.find("Done."), std::string::npos) << restore.output;
  // The names are listed in byte order: "r" comes before the first byte of "δ", and ".bry" before
  // ".txt".
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{restored, packed, input}));
  EXPECT_EQ(ReadFile(dir / packed).size(), 88u);
  EXPECT_EQ(ReadFile(dir / restored), ToBytes("abracadabra"));
}

TEST(Console, BannerShapeWithoutEscapesWhenPiped) {
  RunResult run = RunBryllo({});
  // A blank line, the title, the web address, 51 dashes and a blank line.
  std::vector<std::string> lines;
  // Collects up to five complete lines without their newlines; text after the last newline is not
  // counted, so a short banner fails the size check before any line is indexed.
  for (size_t at = 0, end; lines.size() < 5 && (end = run.output.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(run.output.substr(at, end - at));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1].rfind("Bryllo ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" - static Huffman file compressor"), std::string::npos) << lines[1];
  EXPECT_FALSE(lines[2].empty());
  EXPECT_EQ(lines[3], std::string(51, '-'));
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
}

TEST(Console, TimedLinesCarryAnElevenCharacterPrefix) {
  ScratchDir dir;
  WriteFile(dir / "in", std::string("ab"));
  RunResult run = RunBryllo({"in", "out"}, {.workingDirectory = dir.path()});
  std::string rest = AfterBanner(run.output);
  // With no newline at all, npos + 1 wraps to 0 and the whole text is kept.
  rest = rest.substr(rest.find('\n') + 1);  // past the mode line
  int lines = 0;
  for (size_t at = 0; at < rest.size(); ++lines) {
    size_t end = rest.find('\n', at);
    // Needed for the loop to end as well: with end at npos, the next start would wrap to 0 and the
    // scan would begin again.
    ASSERT_NE(end, std::string::npos);
    std::string line = rest.substr(at, end - at + 1);
    EXPECT_TRUE(IsTimePrefix(line, 0)) << line;
    at = end + 1;
  }
  // Holds for a successful run with its closing lines; a stage or report line added to the program
  // changes this count.
  EXPECT_EQ(lines, 13);
}

TEST(Console, ClosedPipeDoesNotStopTheRun) {
  ScratchDir dir;
  WriteFile(dir / "in", std::string("abracadabra"));
  // Standard output is a pipe nobody reads any more, as after `| head -1`.
  RunResult run = RunBryllo({"in", "out"}, {.brokenPipeStdout = true, .workingDirectory = dir.path()});
  // Unlike a closed standard output, a broken pipe leaves the usual exit code and a complete
  // container.
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(ReadFile(dir / "out").size(), 88u);
}
