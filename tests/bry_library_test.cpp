// The library's file calls against bry: a file that bry writes, joins,
// pads, cuts or damages is read by every file call with bry's outcome (the
// same bytes, or the refusal bry names), and the files the library writes
// are the ones bry tests and restores.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bry_shell.h"
#include "bryllo/bryllo.h"
#include "file_reader.h"

using namespace testing_support;
using bryllo::Status;

namespace {

// bry's words for the refusals a damaged file can meet, as its messages
// give them after the name.
std::string BryWords(Status status, uint64_t garbageAt) {
  if (status == Status::TrailingGarbage) return "trailing garbage at byte " + std::to_string(garbageAt);
  if (status == Status::ChecksumMismatch) return "checksum mismatch";
  if (status == Status::RecordMissing) return "check record missing";
  const auto found = ContainerMessages().find(status);
  return found == ContainerMessages().end() ? "(no words for this status)" : found->second;
}

std::string Flipped(std::string bytes, size_t bit) {
  bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
  return bytes;
}

}  // namespace

// Files as bry writes them, joined, padded, cut at every byte and with a
// bit flipped at every place: bry -dc from a file and from a pipe, and
// every file call of the library, give the same bytes or the same refusal.
TEST(BryAndLibrary, EveryFileReadsAsBryReadsIt) {
  ScratchDir dir;
  WriteFile(dir / "a", "abracadabra");
  WriteFile(dir / "b", "mississippi");
  const ShellResult made = Shell(dir, "bry -c a b > ab.bry && bry -c --no-check b > plain.bry && bry -c a > a.bry");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string ab = Text(ReadFile(dir / "ab.bry")), plain = Text(ReadFile(dir / "plain.bry")),
                    one = Text(ReadFile(dir / "a.bry"));
  std::vector<std::pair<std::string, std::string>> files = {
      {"one member", one},
      {"two members", ab},
      {"a member without a record", plain},
      {"checked and unchecked", ab + plain},
      {"padded", ab + std::string(37, '\0')},
      {"garbage after", ab + "xyz"},
      {"padding, then garbage", ab + std::string(5, '\0') + "x"},
      {"a signature alone after", ab + "MkVa"},
      {"empty", ""},
  };
  for (size_t cut = 1; cut < ab.size(); ++cut) files.push_back({"cut at " + std::to_string(cut), ab.substr(0, cut)});
  for (size_t bit = 0; bit < 8 * ab.size(); bit += 3) files.push_back({"bit " + std::to_string(bit), Flipped(ab, bit)});

  for (size_t k = 0; k < files.size(); ++k) WriteFile(dir / ("f" + std::to_string(k)), files[k].second);
  // Each line: the status of bry from the file and from a pipe; the bytes
  // and messages in files beside them.
  const ShellResult run = Shell(dir, "k=0; while [ -e f$k ]; do bry -dc f$k > o$k 2> e$k; a=$?; "
                                     "cat f$k | bry -dc > p$k 2> q$k; echo $a $?; k=$((k+1)); done");
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  for (size_t k = 0; k < files.size(); ++k) {
    const auto& [name, bytes] = files[k];
    int fromFile = -1, fromPipe = -1;
    lines >> fromFile >> fromPipe;
    bryllo::FileOptions one;
    one.threads = 1;  // the stream's smallest window, which every file's reads allocate in turn
    const FileOutcome read = ReadFileEveryWay(ToBytes(bytes), name, one);
    const std::string n = std::to_string(k);
    const std::string restored = Text(ReadFile(dir / ("o" + n))), piped = Text(ReadFile(dir / ("p" + n)));
    if (read.status == Status::Ok) {
      EXPECT_EQ(fromFile, 0) << name << ": " << Text(ReadFile(dir / ("e" + n)));
      EXPECT_EQ(fromPipe, 0) << name << ": " << Text(ReadFile(dir / ("q" + n)));
      EXPECT_EQ(restored, Text(read.bytes)) << name;
      EXPECT_EQ(piped, Text(read.bytes)) << name;
      continue;
    }
    const std::string words = BryWords(read.status, read.garbageAt);
    EXPECT_EQ(fromFile, 1) << name;
    EXPECT_EQ(fromPipe, 1) << name;
    EXPECT_EQ(Text(ReadFile(dir / ("e" + n))), "bry: f" + n + ": " + words + "\n") << name;
    EXPECT_EQ(Text(ReadFile(dir / ("q" + n))), "bry: (stdin): " + words + "\n") << name;
  }
}

// What the library writes, whole or in pieces, with blocks or without, is
// what bry tests and restores.
TEST(BryAndLibrary, FilesTheLibraryWritesAreBrys) {
  const Bytes input = ToBytes(std::string(20000, 'x') + "a few other bytes, and some more of them");
  ScratchDir dir;
  WriteFile(dir / "input", input);
  std::vector<std::string> names;
  for (const uint64_t block : {uint64_t{0}, uint64_t{1000}})
    for (const bool check : {true, false}) {
      bryllo::FileOptions options;
      options.blockSize = block;
      options.check = check;
      Bytes whole;
      ASSERT_EQ(bryllo::CompressFile(input, whole, options), Status::Ok);
      AppendingSink sink;
      bryllo::FileCompressStream stream;
      ASSERT_EQ(bryllo::BeginFileCompress(stream, sink.Sink(), options), Status::Ok);
      for (size_t at = 0; at < input.size(); at += 333)
        ASSERT_EQ(bryllo::ContinueFileCompress(stream, {input.data() + at, std::min<size_t>(333, input.size() - at)}),
                  Status::Ok);
      ASSERT_EQ(bryllo::EndFileCompress(stream), Status::Ok);
      const std::string name = "w" + std::to_string(block) + (check ? "c" : "n");
      WriteFile(dir / (name + "1.bry"), whole);
      WriteFile(dir / (name + "2.bry"), sink.bytes);
      names.push_back(name + "1");
      names.push_back(name + "2");
    }
  for (const std::string& name : names) {
    const ShellResult run = Shell(dir, "bry -t " + name + ".bry && bry -d " + name + ".bry && cmp " + name + " input");
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
  }
}
