// bry -l and the check records it may read from a file's end: each member's
// compressed size counts its record, and a record that names a container
// shorter than a header is never believed, whatever bytes surround it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bry_shell.h"
#include "bryllo/bryllo.h"

using namespace testing_support;

namespace {

// record(restored, containerBytes, hash): the 24-byte CheckRecord as given.
std::string Record(uint32_t restored, uint64_t containerBytes, uint64_t hash = 0) {
  return Text(container_builder::BytesOf(CheckRecord{CheckMagic, restored, containerBytes, hash}));
}

const std::string ListHead = "  compressed     restored    ratio  check  name\n";

}  // namespace

// From the records at the file's end, one member or several: each member's
// compressed size is its container and the 24 bytes of its record, and so
// is the file's.
TEST(BryList, EachMembersSizeCountsItsCheckRecord) {
  const std::string other = BryMember(Other);  // a container of 140 bytes and its record
  ASSERT_EQ(NotesPacked.size(), 88 + bryllo::CheckRecordBytes);
  ASSERT_EQ(other.size(), 140 + bryllo::CheckRecordBytes);
  const Files one = {{"f.bry", NotesPacked}};
  const Files two = {{"f.bry", NotesPacked + other}};
  const Files three = {{"f.bry", other + NotesPacked + other}};
  RunCases({
      {"bry -l f.bry", one,
       ListHead +
       "         112           11 1018.18%  XXH3   f.bry\n",
       "", 0, one},
      {"bry -l f.bry", two,
       ListHead +
       "         276           28  985.71%  XXH3   f.bry\n"
       "         112           11 1018.18%  XXH3     member 1\n"
       "         164           17  964.71%  XXH3     member 2\n",
       "", 0, two},
      {"bry -l f.bry", three,
       ListHead +
       "         440           45  977.78%  XXH3   f.bry\n"
       "         164           17  964.71%  XXH3     member 1\n"
       "         112           11 1018.18%  XXH3     member 2\n"
       "         164           17  964.71%  XXH3     member 3\n",
       "", 0, three},
  });
}

// A record whose container length is below the 12 bytes of a header names
// no container, even where the bytes it points at begin with the signature
// and a record before them leads back to the file's start. -l then either
// refuses the file (status 1) or lists what decoding finds; never the
// records' sizes (555 and 777 bytes restored, found nowhere else).
TEST(BryList, ARecordOfAContainerShorterThanAHeaderIsNotBelieved) {
  using namespace container_builder;
  struct Case {
    std::string name;
    std::string file;
    std::string decoded;  // -l's lines as decoding finds the members; empty when it refuses
  };
  std::vector<Case> cases;
  for (uint64_t length : {0, 8, 11}) {
    // What the record names: `length` bytes that begin with the signature.
    const std::string named = length < 4 ? std::string(length, 'x') : "MkVa" + std::string(length - 4, '\0');
    const std::string tail = named + Record(/*restored=*/777, /*containerBytes=*/length);
    // After a whole checked member; decoding meets bytes that are no
    // member after it.
    cases.push_back({"a member, then a record of " + std::to_string(length), NotesPacked + tail, ""});
    // Inside the words of one unchecked container of 1-bit codes, after
    // padding that makes whole words and a record of every byte before it
    // (the container's head and the padding, from the file's start):
    // decoding finds the one container, which ends where the file does.
    const size_t padding = (4 - (2 * bryllo::CheckRecordBytes + length) % 4) % 4;
    const std::string words =
        std::string(padding, 'p') + Record(/*restored=*/555, /*containerBytes=*/ContainerHeadBytes(3) + padding) + tail;
    const uint32_t restored = static_cast<uint32_t>(8 * words.size());
    const std::string file =
        Text(Header(/*size=*/restored, /*nodes=*/3) + Internal(/*id=*/257, /*child0=*/'a', /*child1=*/'b') +
             Leaf('a') + Leaf('b')) +
        words;
    char line[128];
    snprintf(line, sizeof line, "%12zu %12u %7.2f%%  none   f.bry\n", file.size(), restored,
             100.0 * static_cast<double>(file.size()) / restored);
    cases.push_back({"one container whose words hold a record of " + std::to_string(length), file, ListHead + line});
  }
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "f.bry", c.file);
    const ShellResult run = Shell(dir, "bry -l f.bry");
    if (run.status == 0 && !c.decoded.empty()) {
      EXPECT_EQ(run.out, c.decoded) << c.name;
      EXPECT_EQ(run.err, "") << c.name;
    } else {
      EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out;
      EXPECT_EQ(run.out, "") << c.name;
      EXPECT_EQ(run.err.rfind("bry: f.bry: ", 0), 0u) << c.name << "\n" << run.err;
    }
    // Decoding, whichever way -l went, finds the same as the case says.
    const ShellResult test = Shell(dir, "bry -t f.bry");
    EXPECT_EQ(test.status, c.decoded.empty() ? 1 : 0) << c.name << "\n" << test.err;
  }
}
