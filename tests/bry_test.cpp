// bry seen from a shell: each option and combination, pipes both ways,
// several files, every refusal of a container, and the containers of bry
// and bryllo side by side. Each case runs a command line in a scratch folder
// whose every file is known before and compared after; standard output and
// standard error are kept apart, as a script sees them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"
#include "cli_support.h"
#include "container_builder.h"

using namespace testing_support;

namespace {

using Files = std::map<std::string, std::string>;

struct ShellResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Runs `command` with sh in `dir`, with bry, unbry, brycat and bryllo first
// on the PATH; standard input is empty unless the command says otherwise.
ShellResult Shell(const ScratchDir& dir, const std::string& command) {
  ScratchDir capture;
  WriteFile(capture / "script", "PATH='" + Folder(BRY_BINARY) + "':\"$PATH\"\ncd '" + dir.path() + "' || exit 99\n" +
                                    command + "\n");
  const std::string line = "sh '" + capture / "script" + "' </dev/null >'" + capture / "out" + "' 2>'" +
                           capture / "err" + "'";
  const int raw = std::system(line.c_str());
  ShellResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const Bytes out = ReadFile(capture / "out"), err = ReadFile(capture / "err");
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  return result;
}

Files FilesIn(const ScratchDir& dir) {
  Files files;
  for (const std::string& name : dir.Names()) {
    if (std::filesystem::is_directory(PathOf(dir / name))) {
      files[name] = "(a folder)";
      continue;
    }
    const Bytes bytes = ReadFile(dir / name);
    files[name] = std::string(bytes.begin(), bytes.end());
  }
  return files;
}

std::string Text(const container_builder::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::string Notes = "abracadabra";
const std::string NotesPacked = BryMember(Notes);
const std::string Other = "mississippi river";
// A container whose tree and count of words pass, and whose words run out:
// c = 1 1 takes two bits, so 17 of them need more than the one word.
const std::string LateShort = [] {
  using namespace container_builder;
  return Text(Header(/*size=*/17, /*nodes=*/5) + ThreeLeafTree() + Word(0xFFFFFFFF));
}();

struct Case {
  const char* command;
  Files before;
  std::string out;
  std::string err;
  int status;
  Files after;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const auto& [name, content] : c.before) WriteFile(dir / name, content);
    const ShellResult run = Shell(dir, c.command);
    EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.command;
    EXPECT_EQ(run.err, c.err) << c.command;
    EXPECT_EQ(FilesIn(dir), c.after) << c.command;
  }
}

}  // namespace

TEST(Bry, CompressingOptions) {
  const std::string otherPacked = BryMember(Other);
  RunCases({
      {"bry notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -k notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --keep notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --rm notes", {{"notes", Notes}}, "", "", 0, {{"notes.bry", NotesPacked}}},
      {"bry --rm -k notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -v notes", {{"notes", Notes}}, "", "notes: 1018.18% (11 => 112 bytes, notes.bry)\n", 0,
       {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --verbose -q notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -c notes", {{"notes", Notes}}, NotesPacked, "", 0, {{"notes", Notes}}},
      {"bry --stdout --rm notes", {{"notes", Notes}}, NotesPacked, "", 0, {{"notes", Notes}}},
      {"bry -c notes other", {{"notes", Notes}, {"other", Other}}, NotesPacked + otherPacked, "", 0,
       {{"notes", Notes}, {"other", Other}}},
      {"bry -o out notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"out", NotesPacked}}},
      {"bry -oout --rm notes", {{"notes", Notes}}, "", "", 0, {{"out", NotesPacked}}},
      {"bry -o - notes", {{"notes", Notes}}, NotesPacked, "", 0, {{"notes", Notes}}},
      {"bry -T 1 notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --threads=3 notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -T9 notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --threads=4096 notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -T2 -- -v", {{"-v", Notes}}, "", "", 0, {{"-v", Notes}, {"-v.bry", NotesPacked}}},
      {"bry notes other", {{"notes", Notes}, {"other", Other}}, "", "", 0,
       {{"notes", Notes}, {"notes.bry", NotesPacked}, {"other", Other}, {"other.bry", otherPacked}}},
      {"bry -f notes.bry", {{"notes.bry", Notes}}, "", "", 0, {{"notes.bry", Notes}, {"notes.bry.bry", NotesPacked}}},
  });
}

TEST(Bry, RestoringOptions) {
  RunCases({
      {"bry -d notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --decompress --rm notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes", Notes}}},
      {"bry --uncompress notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"unbry notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"brycat notes.bry", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -dc notes.bry", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -d -c --rm notes.bry", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -dc packed", {{"packed", NotesPacked}}, Notes, "", 0, {{"packed", NotesPacked}}},
      {"bry -d -o out packed", {{"packed", NotesPacked}}, "", "", 0, {{"out", Notes}, {"packed", NotesPacked}}},
      {"bry -dkf notes.bry", {{"notes.bry", NotesPacked}, {"notes", "old"}}, "", "", 0,
       {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -dv notes.bry", {{"notes.bry", NotesPacked}}, "", "notes.bry: 1018.18% (112 => 11 bytes, notes)\n", 0,
       {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -t notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes.bry", NotesPacked}}},
      {"bry --test --rm notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -tv notes.bry", {{"notes.bry", NotesPacked}}, "", "notes.bry: OK\n", 0, {{"notes.bry", NotesPacked}}},
      {"bry -tv notes.bry - < notes.bry", {{"notes.bry", NotesPacked}}, "", "notes.bry: OK\n(stdin): OK\n", 0,
       {{"notes.bry", NotesPacked}}},
      {"cat notes.bry | bry -dv -o out", {{"notes.bry", NotesPacked}}, "", "(stdin): 1018.18% (112 => 11 bytes, out)\n",
       0, {{"notes.bry", NotesPacked}, {"out", Notes}}},
      {"bry -l empty.bry",
       {{"empty.bry", BryMember("")}},
       "  compressed     restored    ratio  check  name\n"
       "          36            0    0.00%  XXH3   empty.bry\n",
       "", 0, {{"empty.bry", BryMember("")}}},
      {"bry -l notes.bry",
       {{"notes.bry", NotesPacked}},
       "  compressed     restored    ratio  check  name\n"
       "         112           11 1018.18%  XXH3   notes.bry\n",
       "", 0, {{"notes.bry", NotesPacked}}},
      {"bry --list notes.bry copy",
       {{"notes.bry", NotesPacked}, {"copy", NotesPacked}},
       "  compressed     restored    ratio  check  name\n"
       "         112           11 1018.18%  XXH3   notes.bry\n"
       "         112           11 1018.18%  XXH3   copy\n"
       "         224           22 1018.18%         (total)\n",
       "", 0, {{"notes.bry", NotesPacked}, {"copy", NotesPacked}}},
  });
}

TEST(Bry, RefusalsAndTheirMessages) {
  RunCases({
      {"bry missing", {}, "", "bry: missing: No such file or directory\n", 1, {}},
      {"bry -d missing.bry", {}, "", "bry: missing.bry: No such file or directory\n", 1, {}},
      {"bry -d notes", {{"notes", Notes}}, "", "bry: notes: unknown suffix -- ignored\n", 1, {{"notes", Notes}}},
      {"bry -d .bry", {{".bry", NotesPacked}}, "", "bry: .bry: unknown suffix -- ignored\n", 1, {{".bry", NotesPacked}}},
      {"bry notes.bry", {{"notes.bry", NotesPacked}}, "", "bry: notes.bry: already has .bry suffix -- ignored\n", 1,
       {{"notes.bry", NotesPacked}}},
      {"bry notes", {{"notes", Notes}, {"notes.bry", "old"}}, "", "bry: notes.bry already exists; not overwritten\n", 1,
       {{"notes", Notes}, {"notes.bry", "old"}}},
      {"bry -d notes.bry", {{"notes.bry", NotesPacked}, {"notes", "old"}}, "",
       "bry: notes already exists; not overwritten\n", 1, {{"notes", "old"}, {"notes.bry", NotesPacked}}},
      {"bry -f notes", {{"notes", Notes}, {"notes.bry", "old"}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --force -o notes notes", {{"notes", Notes}}, "", "bry: notes: input and output are the same file\n", 1,
       {{"notes", Notes}}},
      {"ln -s notes link && bry -f -o link notes", {{"notes", Notes}}, "",
       "bry: notes: input and output are the same file\n", 1, {{"link", Notes}, {"notes", Notes}}},
      {"mkdir folder && bry folder", {}, "", "bry: folder: is a folder -- ignored\n", 1, {{"folder", "(a folder)"}}},
      {"bry -t bad.bry", {{"bad.bry", "not a container"}}, "", "bry: bad.bry: not a Bryllo container (bad signature)\n", 1,
       {{"bad.bry", "not a container"}}},
      {"bry -x notes", {{"notes", Notes}}, "", "bry: unknown option: -x\nTry 'bry --help' for more information.\n", 1,
       {{"notes", Notes}}},
      {"bry --best notes", {{"notes", Notes}}, "",
       "bry: unknown option: --best\nTry 'bry --help' for more information.\n", 1, {{"notes", Notes}}},
      {"bry -T", {}, "", "bry: option -T needs a value\nTry 'bry --help' for more information.\n", 1, {}},
      {"bry -T4097 notes", {{"notes", Notes}}, "",
       "bry: invalid thread count: 4097\nTry 'bry --help' for more information.\n", 1, {{"notes", Notes}}},
      {"bry --threads=many notes", {{"notes", Notes}}, "",
       "bry: invalid thread count: many\nTry 'bry --help' for more information.\n", 1, {{"notes", Notes}}},
      {"bry -o out notes other", {{"notes", Notes}, {"other", Other}}, "",
       "bry: -o takes one input only\nTry 'bry --help' for more information.\n", 1, {{"notes", Notes}, {"other", Other}}},
      {"bry -l < notes.bry", {{"notes.bry", NotesPacked}}, "", "bry: (stdin): --list takes files, not standard input\n",
       1, {{"notes.bry", NotesPacked}}},
      // The list's header comes only with a line under it; the total with several files, one listed.
      {"bry -l missing.bry", {}, "", "bry: missing.bry: No such file or directory\n", 1, {}},
      {"bry -l missing.bry notes.bry", {{"notes.bry", NotesPacked}},
       "  compressed     restored    ratio  check  name\n"
       "         112           11 1018.18%  XXH3   notes.bry\n"
       "         112           11 1018.18%         (total)\n",
       "bry: missing.bry: No such file or directory\n", 1, {{"notes.bry", NotesPacked}}},
      // -f replaces outputs; it does not restore a name without the suffix.
      {"bry -df notes", {{"notes", Notes}}, "", "bry: notes: unknown suffix -- ignored\n", 1, {{"notes", Notes}}},
      // An output not overwritten is a file not done: -q does not hide it.
      {"bry -q notes", {{"notes", Notes}, {"notes.bry", "old"}}, "", "bry: notes.bry already exists; not overwritten\n",
       1, {{"notes", Notes}, {"notes.bry", "old"}}},
      {"bry -d < .", {}, "", "bry: (stdin): Is a directory\n", 1, {}},
      // The tree and the count of words pass; the decoder finds the words short.
      {"bry -t late.bry", {{"late.bry", LateShort}}, "",
       "bry: late.bry: damaged container (compressed data cut short)\n", 1, {{"late.bry", LateShort}}},
  });
}

// A failure at the output names the output, with the system's reason, on
// every way of writing it.
TEST(Bry, OutputFailuresNameTheOutput) {
  const Files notes = {{"notes", Notes}};
  const Files packed = {{"notes.bry", NotesPacked}};
  RunCases({
      {"bry -o missing/out notes", notes, "", "bry: missing/out: No such file or directory\n", 1, notes},
      {"bry -o /dev/full notes", notes, "", "bry: /dev/full: No space left on device\n", 1, notes},
      {"bry -d -o /dev/full notes.bry", packed, "", "bry: /dev/full: No space left on device\n", 1, packed},
      {"bry -dc notes.bry > /dev/full", packed, "", "bry: (stdout): No space left on device\n", 1, packed},
      {"bry -d < notes.bry > /dev/full", packed, "", "bry: (stdout): No space left on device\n", 1, packed},
      {"bry -c notes > /dev/full", notes, "", "bry: (stdout): No space left on device\n", 1, notes},
      // Text on standard output is checked as data is: said once, status 1.
      {"bry --help > /dev/full", notes, "", "bry: (stdout): No space left on device\n", 1, notes},
      {"bry -V > /dev/full", notes, "", "bry: (stdout): No space left on device\n", 1, notes},
      {"bry -l notes.bry notes.bry > /dev/full", packed, "", "bry: (stdout): No space left on device\n", 1, packed},
      {"bry --version >&-", notes, "", "bry: (stdout): standard output is closed\n", 1, notes},
  });
}

TEST(Bry, HelpAndVersion) {
  ScratchDir dir;
  for (const char* command : {"bry -h", "bry --help", "bry -dh notes"}) {
    const ShellResult run = Shell(dir, command);
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_EQ(run.out.rfind("Usage: bry [OPTION]... [FILE]...\n", 0), 0u) << command;
    EXPECT_NE(run.out.find("  -T N, --threads=N"), std::string::npos) << command;
    EXPECT_NE(run.out.find("  -f, --force       replace existing outputs; read or write compressed data\n"
                           "                    on a terminal; compress names that end in .bry\n"),
              std::string::npos)
        << command;
    EXPECT_NE(run.out.find("  -q, --quiet       no progress line (errors are still shown)\n"), std::string::npos)
        << command;
    EXPECT_EQ(run.err, "") << command;
  }
  for (const char* command : {"bry -V", "bry --version"}) {
    const ShellResult run = Shell(dir, command);
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_EQ(run.out, "bry 1.0.0\n") << command;
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

TEST(Bry, SeveralFilesOneMissingOrDamaged) {
  RunCases({
      {"bry a missing b", {{"a", Notes}, {"b", Other}}, "", "bry: missing: No such file or directory\n", 1,
       {{"a", Notes}, {"a.bry", NotesPacked}, {"b", Other}, {"b.bry", BryMember(Other)}}},
      {"bry -d a.bry bad.bry b.bry",
       {{"a.bry", NotesPacked}, {"bad.bry", NotesPacked.substr(0, 40)}, {"b.bry", BryMember(Other)}}, "",
       "bry: bad.bry: damaged container (tree entries cut short)\n", 1,
       {{"a", Notes}, {"a.bry", NotesPacked}, {"bad.bry", NotesPacked.substr(0, 40)}, {"b", Other},
        {"b.bry", BryMember(Other)}}},
      {"bry -t a.bry bad.bry b.bry", {{"a.bry", NotesPacked}, {"bad.bry", "MkVa"}, {"b.bry", BryMember(Other)}}, "",
       "bry: bad.bry: not a Bryllo container (header cut short)\n", 1,
       {{"a.bry", NotesPacked}, {"bad.bry", "MkVa"}, {"b.bry", BryMember(Other)}}},
  });
}

TEST(Bry, PipesBothWays) {
  RunCases({
      {"printf abracadabra | bry", {}, NotesPacked, "", 0, {}},
      {"bry < notes", {{"notes", Notes}}, NotesPacked, "", 0, {{"notes", Notes}}},
      {"bry - < notes > out", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"out", NotesPacked}}},
      {"cat notes | bry -v -o out", {{"notes", Notes}}, "", "(stdin): 1018.18% (11 => 112 bytes, out)\n", 0,
       {{"notes", Notes}, {"out", NotesPacked}}},
      {"cat notes.bry | bry -d", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -d < notes.bry", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"cat notes.bry | bry -d -o out", {{"notes.bry", NotesPacked}}, "", "", 0,
       {{"notes.bry", NotesPacked}, {"out", Notes}}},
      {"cat notes.bry | bry -t", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes.bry", NotesPacked}}},
      {"cat notes | bry | bry -d | bry | bry -dc -", {{"notes", Notes}}, Notes, "", 0, {{"notes", Notes}}},
      {"head -c 87 notes.bry | bry -d", {{"notes.bry", NotesPacked}}, "",
       "bry: (stdin): damaged container (compressed data cut short)\n", 1, {{"notes.bry", NotesPacked}}},
      {"head -c 87 notes.bry | bry -d -o out", {{"notes.bry", NotesPacked}}, "",
       "bry: (stdin): damaged container (compressed data cut short)\n", 1, {{"notes.bry", NotesPacked}}},
      {"cat notes | bry -d", {{"notes", Notes}}, "", "bry: (stdin): not a Bryllo container (bad signature)\n", 1,
       {{"notes", Notes}}},
      {"bry -dc /dev/stdin < notes.bry", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -d -o out /dev/fd/3 3< notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0,
       {{"notes.bry", NotesPacked}, {"out", Notes}}},
      {"mkfifo fifo; cat notes.bry > fifo & bry -dc fifo; s=$?; rm fifo; exit $s", {{"notes.bry", NotesPacked}},
       Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"mkfifo fifo; cat fifo > got & bry -o fifo notes; s=$?; wait; rm fifo; exit $s", {{"notes", Notes}}, "", "",
       0, {{"got", NotesPacked}, {"notes", Notes}}},
      {"bry -o /dev/stdout notes | cat", {{"notes", Notes}}, NotesPacked, "", 0, {{"notes", Notes}}},
      // Restoring to a pipe hands on what the words gave before they ran out.
      {"head -c 40 big.bry | bry -d", {{"big.bry", BryMember(std::string(1000, 'a') + "b")}}, std::string(32, 'a'),
       "bry: (stdin): damaged container (compressed data cut short)\n", 1,
       {{"big.bry", BryMember(std::string(1000, 'a') + "b")}}},
  });
}

// A reader of standard output that stops early ends bry as it ends gzip:
// by SIGPIPE (141), with no message and no file left, however the output
// was being made. Started with SIGPIPE ignored, bry ends with status 1.
// The result is far larger than a pipe holds, so the reader is always gone
// before bry has finished writing.
TEST(Bry, AReaderThatStopsEndsItQuietly) {
  std::string text;
  for (uint32_t k = 0; text.size() < (4u << 20); ++k) text += Notes[k % Notes.size()];
  const Files big = {{"big", text}, {"big.bry", BryMember(text)}};
  auto with = [&](const std::string& status) {
    Files files = big;
    files["status"] = status + "\n";
    return files;
  };
  RunCases({
      {"{ bry -dc big.bry notes; echo $? > status; } | head -c1", big, "a", "", 0, with("141")},
      {"{ bry -d < big.bry; echo $? > status; } | head -c1", big, "a", "", 0, with("141")},
      {"{ bry -c big; echo $? > status; } | head -c4", big, "MkVa", "", 0, with("141")},
      {"trap '' PIPE; { bry -dc big.bry; echo $? > status; } | head -c1", big, "a", "", 0, with("1")},
  });
}

// Standard output that refuses the result: bry says why and ends with
// status 1, whichever of its threads met the refusal.
TEST(Bry, AFullStandardOutputIsAFailureWithItsReason) {
  std::string big(6 << 20, ' ');
  uint32_t state = 12345;
  for (char& c : big) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>('a' + (state >> 16) % 13);
  }
  const std::string bigPacked = BryMember(big);
  const Files files = {{"big", big}, {"big.bry", bigPacked}};
  RunCases({
      {"bry -T4 -c big > /dev/full", files, "", "bry: (stdout): No space left on device\n", 1, files},
      {"bry -T4 -dc big.bry > /dev/full", files, "", "bry: (stdout): No space left on device\n", 1, files},
      {"cat big.bry | bry -T4 -d > /dev/full", files, "", "bry: (stdout): No space left on device\n", 1, files},
  });
}

// Every refusal of the container reader has its own message, from a file
// and from a pipe alike, for every malformed container.
TEST(Bry, EveryContainerRefusalHasItsOwnMessage) {
  using bryllo::Status;
  const std::map<Status, std::string> messages = {
      {Status::SignatureIncorrect, "not a Bryllo container (bad signature)"},
      {Status::HeaderIncomplete, "not a Bryllo container (header cut short)"},
      {Status::TooManyNodes, "damaged container (more than 511 tree entries)"},
      {Status::EntriesIncomplete, "damaged container (tree entries cut short)"},
      {Status::TreeMissing, "damaged container (bytes to restore but no tree)"},
      {Status::NodeIdOutOfRange, "damaged container (a tree entry's id is out of range)"},
      {Status::NodeIdRepeated, "damaged container (two tree entries have one id)"},
      {Status::UnknownChildNode, "damaged container (a tree entry names a child that is missing)"},
      {Status::TreeMalformed, "damaged container (the entries do not form one tree)"},
      {Status::DataIncomplete, "damaged container (compressed data cut short)"},
  };
  std::set<std::string> distinct;
  for (const auto& [status, message] : messages) EXPECT_TRUE(distinct.insert(message).second) << message;
  for (const container_builder::MalformedContainer& c : container_builder::MalformedContainers()) {
    ASSERT_EQ(messages.count(c.expected), 1u) << c.name;
    const std::string& message = messages.at(c.expected);
    const Files files = {{"c.bry", Text(c.container)}};
    RunCases({
        {"bry -d c.bry", files, "", "bry: c.bry: " + message + "\n", 1, files},
        {"bry -t c.bry", files, "", "bry: c.bry: " + message + "\n", 1, files},
        {"bry -t < c.bry", files, "", "bry: (stdin): " + message + "\n", 1, files},
        {"cat c.bry | bry -d -o out", files, "", "bry: (stdin): " + message + "\n", 1, files},
    });
  }
}

// The same containers from both programs, and each restores the other's.
TEST(Bry, SameContainersAsBryllo) {
  ScratchDir dir;
  std::string mixed;
  for (uint32_t k = 0; k < 300000; ++k) mixed += static_cast<char>((k * 7919u + k / 13) % 97 + (k % 5 == 0 ? 128 : 0));
  const Files inputs = {{"empty", ""}, {"one", "x"}, {"same", std::string(5000, 'q')}, {"mixed", mixed}};
  for (const auto& [name, content] : inputs) {
    WriteFile(dir / name, content);
    // bryllo's exit status is 255 whatever happened; cmp tells instead.
    const std::string n = name;
    const ShellResult run = Shell(dir, "bry --no-check " + n + " || exit 1\nbryllo " + n + " " + n + ".ref >/dev/null\n" +
                                           "cmp " + n + ".bry " + n + ".ref || exit 2\nbryllo -d " + n + ".bry " +
                                           n + ".back >/dev/null\ncmp " + n + " " + n + ".back || exit 3\n" +
                                           "bry -dc " + n + ".ref | cmp - " + n + " || exit 4");
    EXPECT_EQ(run.status, 0) << name << run.out << run.err;
    // bry's own, checked file: bryllo reads its container and stops there.
    const ShellResult checked = Shell(dir, "bry -c " + n + " > " + n + ".chk || exit 1\nbryllo -d " + n + ".chk " + n +
                                               ".back2 >/dev/null\ncmp " + n + " " + n + ".back2 || exit 2");
    EXPECT_EQ(checked.status, 0) << name << checked.out << checked.err;
  }
}

namespace {

std::string Drawn(size_t length, uint32_t seed, unsigned values) {
  std::mt19937 random(seed);
  std::string text(length, '\0');
  for (char& c : text) c = static_cast<char>(random() % values);
  return text;
}

// Weights 1, 1, 2, 3, 5, ...: codes of up to 24 bits.
std::string DeepTree() {
  std::string text;
  uint64_t a = 1, b = 1;
  for (int value = 0; value < 25; ++value) {
    text.append(a, static_cast<char>(value));
    const uint64_t next = a + b;
    a = b;
    b = next;
  }
  return text;
}

}  // namespace

// Members one after another restore to their inputs joined, checked or not,
// from a file and from a pipe, to a file, to standard output and in a test,
// on one thread and on all.
TEST(Bry, MembersRestoreToTheirInputsJoined) {
  const std::string empty, oneValue(1000, 'x'), deep = DeepTree(), large = Drawn(600000, 3, 200);
  struct Member {
    const std::string* text;
    bool check;
  };
  const std::vector<std::vector<Member>> files = {
      {{&large, true}},
      {{&empty, false}},
      {{&oneValue, true}, {&deep, false}},
      {{&deep, false}, {&empty, true}, {&large, true}},
      {{&large, false}, {&oneValue, false}, {&empty, false}},
  };
  for (const std::vector<Member>& members : files) {
    std::string file, joined, name;
    for (const Member& m : members) {
      file += BryMember(*m.text, m.check);
      joined += *m.text;
      name += std::to_string(m.text->size()) + (m.check ? "+check " : " ");
    }
    ScratchDir dir;
    WriteFile(dir / "f.bry", file);
    for (const char* command : {"bry -dc -T1 f.bry", "bry -dc f.bry", "bry -dc -T1 < f.bry", "cat f.bry | bry -dc",
                                "bry -d -o out f.bry && cat out && rm out", "bry -d -T1 -o out < f.bry && cat out && rm out"}) {
      const ShellResult run = Shell(dir, command);
      EXPECT_EQ(run.status, 0) << name << command << run.err;
      EXPECT_TRUE(run.out == joined) << name << command;
    }
    for (const char* command : {"bry -t f.bry", "bry -t < f.bry"}) {
      const ShellResult run = Shell(dir, command);
      EXPECT_EQ(run.status, 0) << name << command << run.err;
    }
  }
}

// After the last member only zero bytes may follow; anything else is
// refused where it begins, and no output is left.
TEST(Bry, DataAfterTheLastMember) {
  using namespace container_builder;
  const std::string whole = Text(Abracadabra());
  struct Tail {
    const char* name;
    std::string bytes;
    const char* err;  // after "bry: NAME: "; null when the file is accepted
  };
  const Tail tails[] = {
      {"one byte", "x", "trailing garbage at byte 112"},
      {"three bytes", "abc", "trailing garbage at byte 112"},
      {"a signature cut short", "MkV", "trailing garbage at byte 112"},
      {"a header with no entries or words", whole.substr(0, 12), "damaged container (tree entries cut short)"},
      {"100 KiB of random bytes", Drawn(100 << 10, 4, 256), "trailing garbage at byte 112"},
      {"one zero byte", std::string(1, '\0'), nullptr},
      {"100 KiB of zero bytes", std::string(100 << 10, '\0'), nullptr},
      {"zero bytes, then others", std::string(5000, '\0') + "x", "trailing garbage at byte 112"},
  };
  for (const Tail& tail : tails) {
    const Files before = {{"notes.bry", NotesPacked + tail.bytes}};
    Files restored = before;
    restored["notes"] = Notes;
    const std::string failed = tail.err == nullptr ? "" : std::string(tail.err) + "\n";
    const int status = tail.err == nullptr ? 0 : 1;
    RunCases({
        {"bry -d notes.bry", before, "", failed.empty() ? "" : "bry: notes.bry: " + failed, status,
         tail.err == nullptr ? restored : before},
        {"bry -d -o notes < notes.bry", before, "", failed.empty() ? "" : "bry: (stdin): " + failed, status,
         tail.err == nullptr ? restored : before},
        {"bry -t notes.bry", before, "", failed.empty() ? "" : "bry: notes.bry: " + failed, status, before},
    });
  }
}

// A check record cut at any byte, or naming another size, length or hash,
// is a checksum mismatch: status 1 and no output.
TEST(Bry, ADamagedCheckRecordIsRefused) {
  const std::string container = NotesPacked.substr(0, NotesPacked.size() - bryllo::CheckRecordBytes);
  std::vector<std::pair<std::string, std::string>> damaged;
  // Cut inside its signature, the bytes are no record at all.
  for (size_t kept = 1; kept < 4; ++kept)
    damaged.push_back({NotesPacked.substr(0, container.size() + kept), "trailing garbage at byte 88"});
  for (size_t kept = 4; kept < bryllo::CheckRecordBytes; ++kept)
    damaged.push_back({NotesPacked.substr(0, container.size() + kept), "checksum mismatch"});
  for (size_t at : {container.size() + 4, container.size() + 8, container.size() + 16, NotesPacked.size() - 1}) {
    std::string changed = NotesPacked;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    damaged.push_back({changed, "checksum mismatch"});
  }
  for (const auto& [bytes, err] : damaged) {
    const Files before = {{"notes.bry", bytes}};
    RunCases({
        {"bry -d notes.bry", before, "", "bry: notes.bry: " + err + "\n", 1, before},
        {"bry -dc < notes.bry > /dev/null", before, "", "bry: (stdin): " + err + "\n", 1, before},
    });
  }
}

// One bit flipped anywhere in a checked file: refused, or restored exactly.
// The flips that restore are those in bits the format gives no meaning:
// the header's reserved bytes, the fields of an entry that its kind does
// not use, and the unused bits at the end of the last word.
TEST(Bry, EveryFlippedBitIsRefusedOrMeaningless) {
  const std::string text = Drawn(3000, 8, 12);
  const std::string file = BryMember(text);
  ScratchDir dir;
  WriteFile(dir / "text", text);
  std::mt19937 random(11);
  std::vector<uint64_t> flips;
  for (int k = 0; k < 1000; ++k) {
    const uint64_t bit = random() % (8 * file.size());
    flips.push_back(bit);
    std::string flipped = file;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    WriteFile(dir / "f" + std::to_string(k), flipped);
  }
  // Each line: bry's status, and cmp's (0 when the bytes came back whole).
  const ShellResult run = Shell(dir, "for k in $(seq 0 999); do bry -dc f$k > out 2>/dev/null; s=$?; "
                                     "cmp -s out text; echo $s $?; done");
  ASSERT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  const uint64_t entriesEnd = 12 + 8 * 23;  // twelve values: 23 entries
  // Of an entry, the bits a reader never looks at: a leaf's children and
  // the upper bits of its isLeaf (tested against zero), an internal
  // entry's symbol.
  const auto meaningless = [&](uint64_t bit) {
    const uint64_t byte = bit / 8;
    if (byte < 12 || byte >= entriesEnd) return false;
    const uint64_t field = (byte - 12) % 8;
    const bool leaf = file[byte - field + 7] != 0;
    return leaf ? (field >= 2 && field < 6) || (field == 7 && bit % 8 != 0) : field == 6;
  };
  const uint64_t recordAt = file.size() - bryllo::CheckRecordBytes;
  int refused = 0, restored = 0;
  for (uint64_t bit : flips) {
    int status = -1, differs = -1;
    lines >> status >> differs;
    ASSERT_TRUE(status == 0 || status == 1) << bit;
    if (status != 0) {
      ++refused;
      continue;
    }
    ++restored;
    EXPECT_EQ(differs, 0) << "bit " << bit << " restored other bytes";
    const uint64_t byte = bit / 8;
    const bool reserved = byte == 10 || byte == 11;
    const bool lastWordPadding = byte >= recordAt - 4 && byte < recordAt;
    EXPECT_TRUE(reserved || meaningless(bit) || lastWordPadding) << "bit " << bit;
  }
  EXPECT_GT(refused, 900);
  EXPECT_GT(restored, 0);
}

// -l lists each member of a file of several, -v names the members without
// a check, and -dcf copies data that is no member through.
TEST(Bry, MembersListedCheckedAndCopiedThrough) {
  const std::string bare = BryMember(Notes, false), both = NotesPacked + bare;
  const Files before = {{"ab.bry", both}, {"plain", "text"}};
  RunCases({
      {"bry -l ab.bry", before,
       "  compressed     restored    ratio  check  name\n"
       "         200           22  909.09%  some   ab.bry\n"
       "         112           11 1018.18%  XXH3     member 1\n"
       "          88           11  800.00%  none     member 2\n",
       "", 0, before},
      {"bry -tv ab.bry", before, "", "ab.bry: OK (no check on 1 of 2 members)\n", 0, before},
      {"bry -tv - < ab.bry", before, "", "(stdin): OK (no check on 1 of 2 members)\n", 0, before},
      {"bry -dcv ab.bry | wc -c", before, "22\n",
       "ab.bry: 909.09% (200 => 22 bytes, (stdout)) (no check on 1 of 2 members)\n", 0, before},
      {"bry -dcf plain", before, "text", "", 0, before},
      {"cat ab.bry plain | bry -dcf", before, Notes + Notes + "text", "", 0, before},
      {"cat ab.bry plain > mixed; bry -dcf mixed; rm mixed", before, Notes + Notes + "text", "", 0, before},
      {"cat ab.bry plain > mixed; bry -dc mixed; s=$?; rm mixed; exit $s", before, Notes + Notes,
       "bry: mixed: trailing garbage at byte 200\n", 1, before},
  });
}

TEST(Bry, NewOutputsTakeTheInputsModeAndTime) {
  ScratchDir dir;
  WriteFile(dir / "tool", Notes);
  const ShellResult run = Shell(dir, "chmod 751 tool && touch -d '2001-02-03 04:05:06' tool && bry tool && "
                                     "bry -do back tool.bry && stat -c '%a %Y' tool.bry back");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string line = Shell(dir, "stat -c '%a %Y' tool").out;
  EXPECT_EQ(run.out, line + line);
}

// A signal while the output is being made leaves neither the output nor its
// temporary file. The container's words are held back until the temporary
// file is there, so the signal always finds it.
TEST(Bry, ASignalRemovesTheTemporaryFile) {
  ScratchDir dir;
  WriteFile(dir / "notes.bry", NotesPacked);
  const ShellResult run = Shell(dir, "mkfifo words\n"
                                     "bry -d -o out < words & pid=$!\n"
                                     "exec 3> words\n"
                                     "head -c 20 notes.bry >&3\n"
                                     "while ! ls -A | grep -q '^\\.bryllo-'; do sleep 0.01; done\n"
                                     "kill -TERM $pid\n"
                                     "wait $pid\n"
                                     "echo $?\n"
                                     "rm words");
  EXPECT_EQ(run.out, "143\n") << run.err;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"notes.bry"});
}
