// bry and the files it reads whole: members one after another, checked or
// not, the data that may and may not follow the last one, check records cut
// or changed, and single flipped bits, each either refused or meaningless.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bry_shell.h"
#include "bryllo/bryllo.h"

using namespace testing_support;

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
      // Four bytes are a whole signature: a member begins, cut inside its header.
      {"a signature alone", "MkVa", "not a Bryllo container (header cut short)"},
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

// A check record cut off, cut at any byte, or naming another size, length
// or hash is refused: status 1 and no output.
TEST(Bry, ADamagedCheckRecordIsRefused) {
  const std::string container = NotesPacked.substr(0, NotesPacked.size() - bryllo::CheckRecordBytes);
  std::vector<std::pair<std::string, std::string>> damaged;
  // Cut inside its signature, the record is missing, as the header says
  // one follows.
  for (size_t kept = 0; kept < 4; ++kept)
    damaged.push_back({NotesPacked.substr(0, container.size() + kept), "check record missing"});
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

// Each field of a check record at 0, at its largest value and one off its
// own value: refused by every way of restoring, with no output and the
// input kept, --rm included. No value of a field stands for anything but
// itself; a restored size of 0 once sized the output of a 1-byte input as
// empty and removed the input.
TEST(Bry, EveryRecordFieldAtItsEdgesIsRefused) {
  struct Field {
    const char* name;
    size_t offset, bytes;
  };
  const Field fields[] = {{"restored size", 4, 4}, {"container length", 8, 8}, {"hash", 16, 8}};
  for (const std::string& text : {std::string("x"), Notes}) {
    const std::string file = BryMember(text);
    const size_t recordAt = file.size() - bryllo::CheckRecordBytes;
    for (const Field& field : fields) {
      uint64_t own = 0;
      memcpy(&own, file.data() + recordAt + field.offset, field.bytes);
      const uint64_t largest = field.bytes == 8 ? UINT64_MAX : UINT32_MAX;
      for (const uint64_t value : {uint64_t{0}, largest, own + 1, own - 1}) {
        std::string damaged = file;
        memcpy(damaged.data() + recordAt + field.offset, &value, field.bytes);
        if (damaged == file) continue;
        SCOPED_TRACE(std::to_string(text.size()) + "-byte input, " + field.name + " " + std::to_string(value));
        const Files before = {{"f.bry", damaged}};
        RunCases({
            {"bry -t f.bry", before, "", "bry: f.bry: checksum mismatch\n", 1, before},
            {"bry -d f.bry", before, "", "bry: f.bry: checksum mismatch\n", 1, before},
            {"bry -d --rm f.bry", before, "", "bry: f.bry: checksum mismatch\n", 1, before},
            {"bry -dc f.bry > /dev/null", before, "", "bry: f.bry: checksum mismatch\n", 1, before},
            {"cat f.bry | bry -dc > /dev/null", before, "", "bry: (stdin): checksum mismatch\n", 1, before},
            {"bry -d -o f < f.bry", before, "", "bry: (stdin): checksum mismatch\n", 1, before},
        });
      }
    }
  }
}

// A header whose size grows so that the words run on into the record, or
// past it: the record is gone from where the header says one follows, and
// the member is refused, never restored unchecked.
TEST(Bry, AGrownSizeThatSwallowsTheRecordIsRefused) {
  const std::string text = Drawn(300, 21, 12);
  const std::string file = BryMember(text);
  ScratchDir dir;
  for (uint32_t grown = 1; grown <= 64; ++grown) {
    std::string damaged = file;
    const uint32_t size = static_cast<uint32_t>(text.size()) + grown;
    memcpy(damaged.data() + 4, &size, sizeof size);
    WriteFile(dir / ("g" + std::to_string(grown) + ".bry"), damaged);
  }
  // Each line: the status of -t, of -d to a file, of a pipe, and whether
  // the -d left an output.
  const ShellResult run = Shell(dir, "for k in $(seq 1 64); do bry -t g$k.bry 2>/dev/null; t=$?; "
                                     "bry -d g$k.bry 2>/dev/null; d=$?; "
                                     "cat g$k.bry | bry -dc >/dev/null 2>&1; p=$?; "
                                     "test -e g$k; echo $t $d $p $?; done");
  ASSERT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  for (uint32_t grown = 1; grown <= 64; ++grown) {
    int tested = -1, restored = -1, piped = -1, leftOutput = -1;
    lines >> tested >> restored >> piped >> leftOutput;
    EXPECT_EQ(tested, 1) << "grown by " << grown;
    EXPECT_EQ(restored, 1) << "grown by " << grown;
    EXPECT_EQ(piped, 1) << "grown by " << grown;
    EXPECT_EQ(leftOutput, 1) << "grown by " << grown << ": an output was left";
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

// --block-size cuts an input into members of that many bytes, the last
// the rest, whichever way the input comes: at the block's edges, from a
// file and from a pipe, each file restores byte for byte on one thread, on
// two and on all, from a file and from a pipe, and -t and -l agree on it.
// An input from a pipe shorter than the default block is one member, the
// bytes of the same input compressed from a file.
TEST(Bry, BlocksMakeMembersAtTheirEdges) {
  constexpr size_t Block = 4096;
  struct Case {
    size_t size;
    int members;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {Block - 1, 1}, {Block, 1}, {Block + 1, 2}, {5 * Block, 5}, {5 * Block + 3, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    ScratchDir dir;
    const std::string text = Drawn(c.size, static_cast<uint32_t>(c.size), 40);
    WriteFile(dir / "in", text);
    const ShellResult made = Shell(dir, "bry --block-size=4K -c in > file.bry && cat in | bry --block-size=4K > pipe.bry"
                                        " && cat in | bry > whole.bry");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string file = Text(ReadFile(dir / "file.bry"));
    EXPECT_EQ(Text(ReadFile(dir / "pipe.bry")), file);
    EXPECT_EQ(Text(ReadFile(dir / "whole.bry")), BryMember(text));
    const ShellResult listed = Shell(dir, "bry -l file.bry");
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The heading, the file's line, and a line for each member when it has several.
    const size_t lines = static_cast<size_t>(std::count(listed.out.begin(), listed.out.end(), '\n'));
    EXPECT_EQ(lines, c.members == 1 ? 2u : 2u + static_cast<size_t>(c.members)) << listed.out;
    const ShellResult restored = Shell(dir, "for t in 1 2 0; do bry -T$t -dc file.bry | cmp -s - in || echo file $t; "
                                            "cat file.bry | bry -T$t -dc | cmp -s - in || echo pipe $t; "
                                            "bry -T$t -t file.bry || echo test $t; done");
    EXPECT_EQ(restored.status, 0);
    EXPECT_EQ(restored.out, "");
  }
}

// A block size is a count of bytes up to 4 GiB, with K, M or G.
TEST(Bry, BlockSizesAreCountsWithBinaryUnits) {
  const Files before = {{"in", "some text"}};
  for (const char* size : {"0", "", "x", "4K5", "5G", "4097M", "4T", "-1"}) {
    RunCases({{(std::string("bry --block-size=") + size + " in").c_str(), before, "",
               std::string("bry: invalid block size: ") + size + "\nTry 'bry --help' for more information.\n", 1,
               before}});
  }
  for (const char* size : {"1", "4K", "4KiB", "64M", "4G"}) {
    const ShellResult run = Shell(ScratchDir(), std::string("echo some text | bry --block-size=") + size + " | bry -d");
    EXPECT_EQ(run.status, 0) << size << ": " << run.err;
    EXPECT_EQ(run.out, "some text\n") << size;
  }
}
