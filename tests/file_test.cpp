// The library's file calls: files written whole and in pieces are the same
// bytes, members fall at the block edges, and every way of reading a file
// (whole, into memory, to a sink, as a stream in pieces) gives the same
// bytes or the same refusal, for joined members, zero padding, trailing
// data, data passed through and records found from the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"
#include "container_builder.h"
#include "file_reader.h"
#include "library_inputs.h"

using namespace container_builder;
using bryllo::Status;
using testing_support::FileOutcome;
using testing_support::Random;
using testing_support::ReadFileEveryWay;

namespace {

bryllo::FileOptions Blocks(uint64_t blockSize, bool check = true) {
  bryllo::FileOptions options;
  options.blockSize = blockSize;
  options.check = check;
  return options;
}

Bytes FileOf(const Bytes& input, const bryllo::FileOptions& options = {}) {
  Bytes file;
  EXPECT_EQ(bryllo::CompressFile(input, file, options), Status::Ok);
  return file;
}

// The compress stream fed `input` in pieces of `pieceSize` bytes.
Bytes StreamedFileOf(const Bytes& input, size_t pieceSize, const bryllo::FileOptions& options,
                     bryllo::FileResult* result) {
  testing_support::AppendingSink sink;
  bryllo::FileCompressStream stream;
  Status status = bryllo::BeginFileCompress(stream, sink.Sink(), options);
  for (size_t at = 0; status == Status::Ok && at < input.size(); at += pieceSize)
    status = bryllo::ContinueFileCompress(stream, {input.data() + at, std::min(pieceSize, input.size() - at)});
  if (status == Status::Ok) status = bryllo::EndFileCompress(stream);
  EXPECT_EQ(status, Status::Ok);
  EXPECT_TRUE(sink.inOrder);
  *result = stream.result;
  return sink.bytes;
}

}  // namespace

// A member for each block, the last one the rest: at the edges of a block,
// the compress stream in pieces of any size gives the one-shot call's
// bytes, which restore every way to the input.
TEST(File, MembersFallAtTheBlockEdgesWhicheverWayTheyAreWritten) {
  constexpr uint64_t Block = 1000;
  struct Case {
    uint64_t size;
    uint64_t members;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {Block - 1, 1}, {Block, 1}, {Block + 1, 2}, {3 * Block, 3}, {3 * Block + 7, 4}};
  for (const Case& c : cases) {
    const Bytes input = Random(c.size, static_cast<uint32_t>(c.size), 20);
    for (const bool check : {true, false}) {
      const std::string name = std::to_string(c.size) + " bytes" + (check ? "" : ", no check");
      const Bytes file = FileOf(input, Blocks(Block, check));
      for (size_t pieceSize : {size_t{1}, size_t{7}, size_t{Block}, size_t{1} << 20}) {
        bryllo::FileResult written;
        EXPECT_TRUE(StreamedFileOf(input, pieceSize, Blocks(Block, check), &written) == file)
            << name << ", pieces of " << pieceSize;
        EXPECT_EQ(written.members, c.members) << name;
        EXPECT_EQ(written.restoredBytes, c.size) << name;
        EXPECT_EQ(written.fileBytes, file.size()) << name;
      }
      const FileOutcome read = ReadFileEveryWay(file, name);
      EXPECT_EQ(read.status, Status::Ok) << name;
      EXPECT_TRUE(read.bytes == input) << name;
      EXPECT_EQ(read.members, c.members) << name;
      EXPECT_EQ(read.uncheckedMembers, check ? 0 : c.members) << name;
    }
  }
  // Without a block size, one member holds any input that fits one, as the
  // bare container's compressor makes it but for the mark and the record.
  const Bytes input = Random(300000, 3);
  Bytes container;
  ASSERT_EQ(bryllo::Compress(input, container), Status::Ok);
  EXPECT_TRUE(FileOf(input, Blocks(0, false)) == container);
  const Bytes file = FileOf(input);
  ASSERT_EQ(file.size(), container.size() + bryllo::CheckRecordBytes);
  container[10] = 1;  // the mark of the record
  EXPECT_TRUE(Bytes(file.begin(), file.end() - bryllo::CheckRecordBytes) == container);
}

// What may follow a member, read every way: the end, more members, zero
// padding, other data (refused where it begins, or passed through), and
// a file that begins with no member.
TEST(File, WhatFollowsAMemberIsReadTheSameEveryWay) {
  const Bytes a = Raw("abracadabra"), b = Random(5000, 4, 7);
  const Bytes checked = FileOf(a), unchecked = FileOf(b, Blocks(0, false)), both = checked + unchecked;
  const Bytes joined = a + b;
  struct Case {
    const char* name;
    Bytes file;
    Status status;
    Bytes bytes;          // on Ok
    uint64_t garbageAt;   // for TrailingGarbage
  };
  const Case cases[] = {
      {"one checked member", checked, Status::Ok, a, 0},
      {"one member without a record", unchecked, Status::Ok, b, 0},
      {"two members", both, Status::Ok, joined, 0},
      {"two members, then 3 zeros", both + Bytes(3, 0), Status::Ok, joined, 0},
      {"two members, then 5000 zeros", both + Bytes(5000, 0), Status::Ok, joined, 0},
      {"two members, then other data", both + Raw("xyz"), Status::TrailingGarbage, {}, both.size()},
      {"two members, then one byte", both + Raw("x"), Status::TrailingGarbage, {}, both.size()},
      {"zeros, then other data", both + Bytes(100, 0) + Raw("x"), Status::TrailingGarbage, {}, both.size()},
      {"a signature and nothing more", both + Raw("MkVa"), Status::HeaderIncomplete, {}, 0},
      {"a record with no container", checked + Bytes(unchecked.end() - 24, unchecked.end()),
       Status::TrailingGarbage, {}, checked.size()},
      {"no member at all", Raw("plain text"), Status::SignatureIncorrect, {}, 0},
      {"an empty file", {}, Status::SignatureIncorrect, {}, 0},
      {"the record cut off", Bytes(checked.begin(), checked.end() - 24), Status::RecordMissing, {}, 0},
      {"the record cut short", Bytes(checked.begin(), checked.end() - 1), Status::ChecksumMismatch, {}, 0},
  };
  for (const Case& c : cases) {
    const FileOutcome read = ReadFileEveryWay(c.file, c.name);
    EXPECT_EQ(read.status, c.status) << c.name;
    if (c.status == Status::Ok) {
      EXPECT_TRUE(read.bytes == c.bytes) << c.name;
    }
    if (c.status == Status::TrailingGarbage) {
      EXPECT_EQ(read.garbageAt, c.garbageAt) << c.name;
    }
  }

  // Passed through: what is no member follows the members unchanged, and
  // zero padding after them is still padding.
  bryllo::FileOptions through;
  through.passThrough = true;
  const std::pair<Bytes, Bytes> passed[] = {
      {both + Raw("xyz"), joined + Raw("xyz")},
      {both + Bytes(100, 0) + Raw("x"), joined + Bytes(100, 0) + Raw("x")},
      {both + Bytes(100, 0), joined},
      {Raw("plain text"), Raw("plain text")},
      {Raw("pl"), Raw("pl")},
      {{}, {}},
  };
  for (const auto& [file, expected] : passed) {
    const FileOutcome read = ReadFileEveryWay(file, "passed through", through);
    EXPECT_EQ(read.status, Status::Ok);
    EXPECT_TRUE(read.bytes == expected) << std::string(expected.begin(), expected.end());
  }
}

// A file cut at every byte and a bit flipped at every place: every way of
// reading it gives one outcome, and a read that succeeds restores exactly
// the input.
TEST(File, EveryCutAndEveryFlipReadsTheSameEveryWay) {
  const Bytes input = Raw("mississippi, abracadabra");
  const Bytes file = FileOf(input, Blocks(10));
  // Cut where a member ends, the file is the members before; anywhere
  // else, it is refused.
  std::vector<bryllo::MemberInfo> members;
  ASSERT_EQ(bryllo::MembersFromRecords(file, members), Status::Ok);
  // One thread: the stream's window is then its smallest, which a
  // thousand reads allocate in turn.
  bryllo::FileOptions one;
  one.threads = 1;
  for (size_t cut = 0; cut < file.size(); ++cut) {
    const FileOutcome read =
        ReadFileEveryWay(Bytes(file.begin(), file.begin() + cut), "cut " + std::to_string(cut), one);
    size_t whole = 0;
    while (whole < members.size() && members[whole].offset + members[whole].bytes <= cut) ++whole;
    if (whole != 0 && members[whole - 1].offset + members[whole - 1].bytes == cut) {
      EXPECT_EQ(read.status, Status::Ok) << "cut at " << cut;
      EXPECT_TRUE(read.bytes == Bytes(input.begin(), input.begin() + static_cast<ptrdiff_t>(10 * whole)));
    } else {
      EXPECT_NE(read.status, Status::Ok) << "cut at " << cut;
    }
  }
  for (size_t bit = 0; bit < 8 * file.size(); ++bit) {
    Bytes flipped = file;
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    const FileOutcome read = ReadFileEveryWay(flipped, "bit " + std::to_string(bit), one);
    if (read.status == Status::Ok) {
      EXPECT_TRUE(read.bytes == input) << "bit " << bit << " restored other bytes";
    }
  }
}

// Records found from the end give each member's place and size without
// decoding; a file with any member unchecked, padding after the last, or
// a record that its container's head disagrees with is not such a file.
TEST(File, MembersFromRecordsFindEveryCheckedMember) {
  const Bytes input = Random(2500, 6, 30);
  const Bytes file = FileOf(input, Blocks(1000));
  std::vector<bryllo::MemberInfo> members;
  ASSERT_EQ(bryllo::MembersFromRecords(file, members), Status::Ok);
  ASSERT_EQ(members.size(), 3u);
  const bryllo::MemberInfo last = members.back();
  uint64_t offset = 0, restored = 0;
  for (const bryllo::MemberInfo& member : members) {
    EXPECT_EQ(member.offset, offset);
    EXPECT_TRUE(member.checked);
    offset += member.bytes;
    restored += member.restoredSize;
    Bytes alone;
    EXPECT_EQ(bryllo::RestoreFile({file.data() + member.offset, static_cast<size_t>(member.bytes)}, alone),
              Status::Ok);
    EXPECT_EQ(alone.size(), member.restoredSize);
  }
  EXPECT_EQ(offset, file.size());
  EXPECT_EQ(restored, input.size());
  ASSERT_EQ(bryllo::MembersFromRecords({}, members), Status::Ok);
  EXPECT_TRUE(members.empty());

  const size_t lastRecord = file.size() - bryllo::CheckRecordBytes;
  const auto changed = [&](size_t at, uint64_t value, size_t bytes) {
    Bytes damaged = file;
    memcpy(damaged.data() + at, &value, bytes);
    return damaged;
  };
  const std::pair<const char*, Bytes> notSuch[] = {
      {"an unchecked member first", FileOf(input, Blocks(0, false)) + file},
      {"zero padding", file + Bytes(4, 0)},
      {"a restored size one more", changed(lastRecord + 4, last.restoredSize + 1, 4)},
      {"a restored size of 0", changed(lastRecord + 4, 0, 4)},
      {"a container length one less", changed(lastRecord + 8, last.bytes - 25, 8)},
      {"a container length of 8", changed(lastRecord + 8, 8, 8)},
      {"a container length past the start", changed(lastRecord + 8, file.size(), 8)},
      {"a container length of the largest", changed(lastRecord + 8, UINT64_MAX, 8)},
  };
  for (const auto& [name, damaged] : notSuch) {
    EXPECT_EQ(bryllo::MembersFromRecords(damaged, members), Status::RecordMissing) << name;
    EXPECT_TRUE(members.empty()) << name;
  }
}
