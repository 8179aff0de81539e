// Single flipped bits of checked files through the bry program: `bry -t`,
// `bry -d` to a file and `cat f.bry | bry -dc`. Each flip is refused (status
// 1, and no output file left) or, where the bit has no meaning in the
// format (flips.h), restored exactly, and the three ways refuse it with the
// same message. Every flipped file of a case goes to one `bry -t` and one
// `bry -d`; the pipes run in shell loops, four at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bry_shell.h"
#include "flips.h"

using namespace testing_support;
using flip_support::CheckedFile;

namespace {

constexpr int PipeLoops = 4;

std::string TextOf(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// bry's message for each file it refused, from lines "bry: NAME: message"
// of `err`, by NAME; a line of any other form is kept under "".
std::map<std::string, std::string> MessagesByName(const std::string& err) {
  std::map<std::string, std::string> messages;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const size_t name = line.find(": ", 5);
    if (line.rfind("bry: ", 0) != 0 || name == std::string::npos) {
      messages[""] += line + "\n";
      continue;
    }
    messages[line.substr(5, name - 5)] = line.substr(name + 2);
  }
  return messages;
}

// Every flip of `flips` through bry's three ways, with `options` after each
// bry, each checked as above. Fails with the first few flips that broke it,
// and how many.
void ExpectBryRefusesOrRestoresExactly(const CheckedFile& file, const std::vector<uint64_t>& flips,
                                       const std::string& options = "") {
  ASSERT_FALSE(file.members.empty());
  ScratchDir dir;
  WriteFile(dir / "whole", flip_support::Bytes(file.restored));
  std::string names;
  std::vector<std::string> loops(PipeLoops);
  for (size_t k = 0; k < flips.size(); ++k) {
    WriteFile(dir / ("f" + std::to_string(k) + ".bry"), flip_support::Flipped(file.bytes, flips[k]));
    names += " f" + std::to_string(k) + ".bry";
    loops[k % PipeLoops] += " " + std::to_string(k);
  }
  // Each pipe's line: the flip's number, bry's status, cmp's (0 when the
  // bytes came back whole) and bry's standard error on one line.
  std::string script = "bry -t" + options + names + " 2> t.err; echo $? > t.status\n" + "bry -d" + options + names +
                       " 2> d.err; echo $? > d.status\n" + "pipes() { for k in \"$@\"; do cat f$k.bry | bry -dc" +
                       options +
                       " > p$k 2> e$k; s=$?; cmp -s p$k whole; "
                       "c=$?; printf '%s %s %s ' $k $s $c; tr '\\n' ' ' < e$k; echo; rm -f p$k e$k; done; }\n";
  std::string lists;
  for (int loop = 0; loop < PipeLoops; ++loop) {
    script += "pipes" + loops[loop] + " > l" + std::to_string(loop) + " &\n";
    lists += " l" + std::to_string(loop);
  }
  script += "wait\ncat" + lists + "\n";
  const ShellResult run = Shell(dir, script);
  ASSERT_EQ(run.status, 0) << run.err;

  std::vector<std::string> problems;
  const std::map<std::string, std::string> testMessages = MessagesByName(TextOf(dir / "t.err"));
  const std::map<std::string, std::string> restoreMessages = MessagesByName(TextOf(dir / "d.err"));
  for (const auto* messages : {&testMessages, &restoreMessages})
    if (messages->count("") != 0) problems.push_back("bry wrote other lines:\n" + messages->at(""));
  std::map<size_t, std::pair<int, std::string>> piped;  // by flip: status and message
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    size_t k = 0;
    int status = -1, differs = -1;
    fields >> k >> status >> differs;
    std::string err;
    std::getline(fields, err);
    const std::string prefix = " bry: (stdin): ";
    if (status != 0 && err.rfind(prefix, 0) != 0) problems.push_back("flip " + std::to_string(k) + ", pipe:" + err);
    if (status == 0 && differs != 0) err = "(other bytes)";
    piped[k] = {status, err.rfind(prefix, 0) == 0 ? err.substr(prefix.size(), err.size() - prefix.size() - 1) : err};
  }
  for (size_t k = 0; k < flips.size(); ++k) {
    const std::string name = "f" + std::to_string(k);
    const flip_support::Expected expected = flip_support::ExpectedOf(file, flips[k]);
    const bool restores = expected == flip_support::Expected::Restored;
    const bool meaningful = expected == flip_support::Expected::Refused;
    std::vector<std::string> wrong;
    const auto test = testMessages.find(name + ".bry"), restore = restoreMessages.find(name + ".bry");
    const auto pipe = piped.find(k);
    const bool testRefused = test != testMessages.end(), restoreRefused = restore != restoreMessages.end();
    const std::string noMeaning = " refused a bit of no meaning: ", hasMeaning = ", though the bit has a meaning";
    if (testRefused && restores) wrong.push_back("bry -t" + noMeaning + test->second);
    if (!testRefused && meaningful) wrong.push_back("bry -t passed it" + hasMeaning);
    if (restoreRefused) {
      if (restores) wrong.push_back("bry -d" + noMeaning + restore->second);
      if (Exists(dir / name)) wrong.push_back("bry -d refused it and left an output");
    } else if (!Exists(dir / name)) {
      wrong.push_back("bry -d left no output and no message");
    } else if (ReadFile(dir / name) != file.restored) {
      wrong.push_back("bry -d restored OTHER bytes with success");
    } else if (meaningful) {
      wrong.push_back("bry -d restored it" + hasMeaning);
    }
    if (pipe == piped.end()) {
      wrong.push_back("no line from the pipe");
    } else if (pipe->second.first == 1) {
      if (restores) wrong.push_back("the pipe" + noMeaning + pipe->second.second);
      if (testRefused && restoreRefused && (test->second != restore->second || test->second != pipe->second.second))
        wrong.push_back("-t: " + test->second + ", -d: " + restore->second + ", the pipe: " + pipe->second.second);
    } else if (pipe->second.first != 0) {
      wrong.push_back("the pipe's status " + std::to_string(pipe->second.first));
    } else if (pipe->second.second == "(other bytes)") {
      wrong.push_back("the pipe restored OTHER bytes with success");
    } else if (meaningful) {
      wrong.push_back("the pipe restored it" + hasMeaning);
    }
    if (pipe != piped.end() && (testRefused != restoreRefused || testRefused != (pipe->second.first != 0)))
      wrong.push_back("the three ways do not all refuse it");
    if (wrong.empty()) continue;
    std::string line = flip_support::Where(file, flips[k]) + ":";
    for (const std::string& w : wrong) line += (&w == &wrong[0] ? " " : "; ") + w;
    problems.push_back(line);
  }
  // One refusal among the files makes the status 1.
  if (TextOf(dir / "t.status") != (testMessages.empty() ? "0\n" : "1\n")) problems.push_back("bry -t's status");
  if (TextOf(dir / "d.status") != (restoreMessages.empty() ? "0\n" : "1\n")) problems.push_back("bry -d's status");
  std::string shown;
  for (size_t k = 0; k < problems.size() && k < 12; ++k) shown += "\n  " + problems[k];
  EXPECT_TRUE(problems.empty()) << problems.size() << " failures in " << flips.size() << " flips" << shown;
}

}  // namespace

// Every bit of a member's header, tree entries, last word and record, and
// 200 of its other words.
TEST(BryFlips, EveryBitOfAMemberIsRefusedOrHasNoMeaning) {
  const CheckedFile file = flip_support::Checked({flip_support::SmallTreeInput()});
  ExpectBryRefusesOrRestoresExactly(file, flip_support::Flips(file, {.wordBits = 200}, 4));
}

// Members of every kind joined, then padding: every bit of each one's
// header and last word, where they meet, 32 bits of each one's tree, other
// words and record, and the padding's first and last byte.
TEST(BryFlips, EveryJointOfJoinedMembersIsRefusedOrHasNoMeaning) {
  const CheckedFile file = flip_support::Checked(flip_support::JoinedInputs(), flip_support::JoinedPadding);
  const flip_support::Sample sample{.treeBits = 32, .wordBits = 32, .recordBits = 32};
  ExpectBryRefusesOrRestoresExactly(file, flip_support::Flips(file, sample, 5));
}

// A member of several chunks of bry's decoder and more than one window of
// its stream restore, on one thread (whose window is a MiB on any machine):
// the four bits on either side of the first chunk's edge and of the first
// window's, every bit of the last word and a bit of each byte of the record.
TEST(BryFlips, ALongMembersEdgesAreRefusedOrHaveNoMeaning) {
  const CheckedFile file = flip_support::Checked({flip_support::LongInput()});
  const flip_support::Member& member = file.members.at(0);
  const uint64_t chunkBytes = ChunkBitsFor(DecodeShape{}, 1) / 8, windowBytes = uint64_t{1} << 20;
  ASSERT_GT(member.recordAt - member.wordsAt, windowBytes);
  std::vector<uint64_t> flips;
  for (const uint64_t edge : {chunkBytes, windowBytes})
    for (uint64_t bit = 8 * (member.wordsAt + edge) - 4; bit < 8 * (member.wordsAt + edge) + 4; ++bit)
      flips.push_back(bit);
  for (uint64_t bit = 8 * member.recordAt - 32; bit < 8 * member.recordAt; ++bit) flips.push_back(bit);
  for (uint64_t byte = member.recordAt; byte < member.end; ++byte) flips.push_back(8 * byte + byte % 8);
  ExpectBryRefusesOrRestoresExactly(file, flips, " -T1");
}
