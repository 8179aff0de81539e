// The members of a file found from its records through a Source: the same
// list and status as from the file's bytes in memory, for files that are
// such a file and for every way of not being one, read only where the
// records and the heads of their containers lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"
#include "container_builder.h"
#include "library_inputs.h"

using bryllo::Status;
using container_builder::Bytes;

namespace {

Bytes Member(const Bytes& input, bool check) {
  bryllo::FileOptions options;
  options.check = check;
  Bytes file;
  EXPECT_EQ(bryllo::CompressFile(input, file, options), Status::Ok);
  return file;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes file;
  for (const Bytes& part : parts) file.insert(file.end(), part.begin(), part.end());
  return file;
}

// A Source over bytes in memory that counts what it was asked for, and can
// be told to fail from a given read on.
struct CountingSource {
  const Bytes* file;
  uint64_t bytesRead = 0;
  int reads = 0;
  int failAt = -1;  // the read that fails; -1: none
  bool pastEnd = false;
  static bool Read(void* context, uint64_t offset, uint8_t* bytes, size_t length) {
    auto* self = static_cast<CountingSource*>(context);
    if (self->reads++ == self->failAt) return false;
    if (offset > self->file->size() || length > self->file->size() - offset) {
      self->pastEnd = true;
      return false;
    }
    if (length != 0) memcpy(bytes, self->file->data() + offset, length);
    self->bytesRead += length;
    return true;
  }
};

bool SameMembers(const std::vector<bryllo::MemberInfo>& a, const std::vector<bryllo::MemberInfo>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.offset == y.offset && x.bytes == y.bytes && x.restoredSize == y.restoredSize && x.checked == y.checked;
  });
}

}  // namespace

// Every file the records describe, and every file they do not: the Source
// gives what the bytes in memory give, and reads no byte past the end.
TEST(FileRecords, ASourceFindsWhatTheBytesInMemoryFind) {
  const Bytes text = container_builder::Raw("abracadabra");
  const Bytes random = testing_support::Random(70000, 1);
  const Bytes checked = Member(text, true), unchecked = Member(text, false);
  const Bytes big = Member(random, true), empty = Member({}, true);
  Bytes flippedLength = checked;
  flippedLength.at(checked.size() - 16) ^= 1;  // the record's container length
  Bytes flippedSize = checked;
  flippedSize.at(checked.size() - 20) ^= 1;  // the record's restored size
  Bytes flippedNodes = checked;
  flippedNodes[8] ^= 0x40;  // the header's entry count: 73 entries, past the container
  Bytes tooManyNodes = checked;
  tooManyNodes[9] = 0x02;  // 521 entries
  Bytes flippedHash = checked;
  flippedHash.at(checked.size() - 1) ^= 1;  // only a restore sees the hash
  // abracadabra's head and a record that gives it no word: 11 bytes of
  // codes of a bit or more cannot fit.
  Bytes noWords = Joined({Bytes(checked.begin(), checked.begin() + 84), Bytes(checked.end() - 24, checked.end())});
  noWords[noWords.size() - 16] = 84;
  const struct {
    const char* name;
    Bytes file;
    Status status;
    size_t members;
  } cases[] = {
      {"no bytes", {}, Status::Ok, 0},
      {"one checked member", checked, Status::Ok, 1},
      {"an empty input's member", empty, Status::Ok, 1},
      {"three members", Joined({big, empty, checked}), Status::Ok, 3},
      {"a member without a record first", Joined({unchecked, checked}), Status::RecordMissing, 0},
      {"a member without a record last", Joined({checked, unchecked}), Status::RecordMissing, 0},
      {"zero padding", Joined({checked, Bytes(24, 0)}), Status::RecordMissing, 0},
      {"a record alone", Bytes(checked.end() - 24, checked.end()), Status::RecordMissing, 0},
      {"fewer bytes than a record", Bytes(checked.end() - 23, checked.end()), Status::RecordMissing, 0},
      {"a length past the start", flippedLength, Status::RecordMissing, 0},
      {"a size the header does not give", flippedSize, Status::RecordMissing, 0},
      {"entries past the container's length", flippedNodes, Status::RecordMissing, 0},
      {"too many entries", tooManyNodes, Status::RecordMissing, 0},
      {"a hash that only a restore checks", flippedHash, Status::Ok, 1},
      {"words too few for the size", noWords, Status::RecordMissing, 0},
  };
  for (const auto& c : cases) {
    std::vector<bryllo::MemberInfo> fromMemory, fromSource;
    EXPECT_EQ(bryllo::MembersFromRecords(c.file, fromMemory), c.status) << c.name;
    CountingSource source{&c.file};
    EXPECT_EQ(bryllo::MembersFromRecords(c.file.size(), {CountingSource::Read, &source}, fromSource), c.status)
        << c.name;
    EXPECT_FALSE(source.pastEnd) << c.name;
    EXPECT_EQ(fromMemory.size(), c.members) << c.name;
    EXPECT_TRUE(SameMembers(fromMemory, fromSource)) << c.name;
  }
  // The three members' places, each after the one before.
  std::vector<bryllo::MemberInfo> members;
  ASSERT_EQ(bryllo::MembersFromRecords(Joined({big, empty, checked}), members), Status::Ok);
  EXPECT_EQ(members[0].offset, 0u);
  EXPECT_EQ(members[0].bytes, big.size());
  EXPECT_EQ(members[0].restoredSize, random.size());
  EXPECT_EQ(members[1].offset, big.size());
  EXPECT_EQ(members[2].offset, big.size() + empty.size());
  EXPECT_EQ(members[2].restoredSize, text.size());
}

// A file of many large members is listed from its records and heads
// alone: a few KiB read for each member, not its words.
TEST(FileRecords, ASourceReadsOnlyRecordsAndHeads) {
  const Bytes block = testing_support::Random(1 << 20, 7);
  Bytes file;
  for (int k = 0; k < 8; ++k) {
    const Bytes member = Member(block, true);
    file.insert(file.end(), member.begin(), member.end());
  }
  CountingSource source{&file};
  std::vector<bryllo::MemberInfo> members;
  ASSERT_EQ(bryllo::MembersFromRecords(file.size(), {CountingSource::Read, &source}, members), Status::Ok);
  EXPECT_EQ(members.size(), 8u);
  EXPECT_EQ(source.reads, 8 * 3);
  EXPECT_LE(source.bytesRead, 8u * (bryllo::CheckRecordBytes + 12 + 8 * 511));
}

// A read that fails is ReadFailed wherever it comes, with no members; no
// read function is PlanMismatch.
TEST(FileRecords, AFailedReadIsReadFailed) {
  const Bytes checked = Member(container_builder::Raw("abracadabra"), true);
  const Bytes file = Joined({checked, checked});
  for (int failAt = 0; failAt < 6; ++failAt) {
    CountingSource source{&file};
    source.failAt = failAt;
    std::vector<bryllo::MemberInfo> members(3);
    EXPECT_EQ(bryllo::MembersFromRecords(file.size(), {CountingSource::Read, &source}, members), Status::ReadFailed)
        << failAt;
    EXPECT_TRUE(members.empty());
  }
  std::vector<bryllo::MemberInfo> members(1);
  EXPECT_EQ(bryllo::MembersFromRecords(file.size(), bryllo::Source{}, members), Status::PlanMismatch);
  EXPECT_TRUE(members.empty());
}
