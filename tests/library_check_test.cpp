// Where a container ends and what may follow it, through every restore
// call: each says how many bytes its container used, the compressor's
// container is exactly that long, and a check record after it is verified.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"
#include "container_builder.h"
#include "gathering_sink.h"
#include "library/decode/decoders.h"
#include "library/format/check.h"
#include "library_inputs.h"
#include "memory_codec.h"

using namespace container_builder;
using bryllo::Status;
using testing_support::Inputs;
using testing_support::Random;
using testing_support::Threads;

namespace {

// Stream `bytes` in pieces of `pieceSize` until the container is whole;
// its result then, with the bytes after it as the check's `after`.
Status StreamUntilWhole(const Bytes& bytes, size_t pieceSize, bool check, Bytes* out, bryllo::RestoreResult* result) {
  struct Appending {
    Bytes* out;
    static bool Write(void* context, uint64_t, const uint8_t* data, size_t length) {
      auto* self = static_cast<Appending*>(context);
      self->out->insert(self->out->end(), data, data + length);
      return true;
    }
  } appending{out};
  bryllo::RestoreStream stream;
  bryllo::Options options;
  options.check = check;
  Status status = bryllo::BeginRestoreStream(stream, {Appending::Write, &appending}, options);
  for (size_t at = 0; status == Status::Ok && at < bytes.size(); at += pieceSize) {
    status = bryllo::ContinueRestoreStream(stream, {bytes.data() + at, std::min(pieceSize, bytes.size() - at)});
    if (status != Status::Ok) return status;
    // Until the container is whole; then, with the check, its record is
    // missing from an empty `after`, but where it ends is known.
    if (bryllo::RestoreStreamResult(stream, {}, result) == Status::DataIncomplete) continue;
    const size_t end = static_cast<size_t>(result->containerBytes);
    return bryllo::RestoreStreamResult(
        stream, {bytes.data() + end, std::min(bytes.size() - end, bryllo::CheckRecordBytes)}, result);
  }
  if (status == Status::Ok) status = bryllo::EndRestoreStream(stream);
  return status == Status::Ok ? bryllo::RestoreStreamResult(stream, {}, result) : status;
}

// Every restore call on `bytes`: the status, and on Ok the result and the
// restored bytes, which must agree among the calls.
struct Restored {
  Status status;
  bryllo::RestoreResult result;
};
Restored RestoreEveryWay(const Bytes& bytes, const Bytes& expected, const bryllo::Options& options,
                         const std::string& name) {
  Bytes output;
  bryllo::RestoreResult oneShot;
  const Status status = bryllo::Restore(bytes, output, &oneShot, options);
  if (status == Status::Ok) {
    EXPECT_TRUE(output == expected) << name;
  }

  bryllo::RestorePlan plan;
  EXPECT_EQ(bryllo::PlanRestore(bytes, plan, options), Status::Ok) << name;
  testing_support::GatheringSink gathered(plan.restoredSize);
  bryllo::RestoreResult intoSink;
  EXPECT_EQ(bryllo::RestoreToSink(plan, bytes, gathered.Sink(), &intoSink, options), status) << name;
  if (status == Status::Ok) {
    EXPECT_TRUE(gathered.bytes == expected) << name;
    EXPECT_EQ(intoSink.containerBytes, oneShot.containerBytes) << name;
    EXPECT_EQ(intoSink.checkBytes, oneShot.checkBytes) << name;
  }
  for (size_t pieceSize : {size_t{4096}, SIZE_MAX}) {
    Bytes streamed;
    bryllo::RestoreResult stream;
    EXPECT_EQ(StreamUntilWhole(bytes, pieceSize, options.check, &streamed, &stream), status) << name << ", stream";
    if (status != Status::Ok) continue;
    EXPECT_TRUE(streamed == expected) << name << ", stream";
    EXPECT_EQ(stream.containerBytes, oneShot.containerBytes) << name << ", stream";
    EXPECT_EQ(stream.checkBytes, oneShot.checkBytes) << name << ", stream";
  }
  return {status, oneShot};
}

}  // namespace

// A container ends with its last code's word, whatever follows it: each
// restore says so, and the compressor's container is exactly that long.
TEST(Library, EveryRestoreSaysWhereItsContainerEnds) {
  Bytes next;
  ASSERT_EQ(bryllo::Compress(Raw("mississippi"), next), Status::Ok);
  const std::pair<const char*, Bytes> tails[] = {
      {"nothing", {}}, {"another container", next}, {"random bytes", Random(100 << 10, 9)}};
  for (const auto& [name, input] : Inputs()) {
    Bytes container;
    ASSERT_EQ(bryllo::Compress(input, container), Status::Ok);
    for (const auto& [tailName, tail] : tails)
      for (unsigned threads : {1u, 4u}) {
        const std::string what = name + std::string(", then ") + tailName + ", " + std::to_string(threads) + " threads";
        const Restored restored = RestoreEveryWay(container + tail, input, Threads(threads), what);
        EXPECT_EQ(restored.status, Status::Ok) << what;
        EXPECT_EQ(restored.result.containerBytes, container.size()) << what;
        EXPECT_EQ(restored.result.checkBytes, 0u) << what;
      }
  }
}

// With the check, the container is the same but for the mark in its
// reserved field, and the record follows it; a restore that asks verifies
// the record and counts it, one that does not ignores it, and a record that
// is missing, cut or names another size, length or hash is refused.
TEST(Library, TheCheckRecordFollowsTheContainerAndIsVerified) {
  bryllo::Options check;
  check.check = true;
  for (const auto& [name, input] : Inputs()) {
    Bytes bare, checked;
    ASSERT_EQ(bryllo::Compress(input, bare), Status::Ok);
    ASSERT_EQ(bryllo::Compress(input, checked, check), Status::Ok);
    ASSERT_EQ(checked.size(), bare.size() + bryllo::CheckRecordBytes) << name;
    Bytes marked = bare;
    marked[10] = 1;  // the reserved field's RecordFollows bit
    EXPECT_TRUE(Bytes(checked.begin(), checked.begin() + bare.size()) == marked) << name;
    const Bytes record(checked.begin() + bare.size(), checked.end());
    EXPECT_TRUE(Bytes(record.begin(), record.begin() + 4) == Raw("BryC")) << name;
    EXPECT_TRUE(Bytes(record.begin() + 4, record.begin() + 8) == BytesOf(static_cast<uint32_t>(input.size()))) << name;
    EXPECT_TRUE(Bytes(record.begin() + 8, record.begin() + 16) == BytesOf(static_cast<uint64_t>(bare.size()))) << name;

    const Restored verified = RestoreEveryWay(checked, input, check, name);
    EXPECT_EQ(verified.status, Status::Ok) << name;
    EXPECT_EQ(verified.result.containerBytes, bare.size()) << name;
    EXPECT_EQ(verified.result.checkBytes, bryllo::CheckRecordBytes) << name;
    EXPECT_EQ(RestoreEveryWay(checked, input, {}, name).result.checkBytes, 0u) << name << ", not asked";
  }

  Bytes checked;
  ASSERT_EQ(bryllo::Compress(Raw("abracadabra"), checked, check), Status::Ok);
  const size_t recordAt = checked.size() - bryllo::CheckRecordBytes;
  // Cut inside the signature, the marked container has lost its record;
  // past it, the record is a cut one. Without the mark, bytes that are no
  // record are left to the caller, and a record is verified all the same.
  for (size_t kept = 0; kept < bryllo::CheckRecordBytes; ++kept)
    for (const bool mark : {true, false}) {
      Bytes cut(checked.begin(), checked.begin() + static_cast<ptrdiff_t>(recordAt + kept));
      if (!mark) cut[10] = 0;
      const std::string what = "cut " + std::to_string(kept) + (mark ? "" : ", no mark");
      const Restored restored = RestoreEveryWay(cut, Raw("abracadabra"), check, what);
      const Status expected = kept >= 4 ? Status::ChecksumMismatch : mark ? Status::RecordMissing : Status::Ok;
      EXPECT_EQ(restored.status, expected) << what;
      EXPECT_EQ(restored.result.checkBytes, 0u) << what;
      EXPECT_EQ(RestoreEveryWay(cut, Raw("abracadabra"), {}, what + ", not asked").status, Status::Ok) << what;
    }
  // One bit of the size, the length or the hash.
  for (size_t at = recordAt + 4; at < checked.size(); ++at) {
    Bytes changed = checked;
    changed[at] ^= 0x10;
    EXPECT_EQ(RestoreEveryWay(changed, Raw("abracadabra"), check, "changed").status, Status::ChecksumMismatch) << at;
  }
}

// The record's hash is the XXH3-64 that `xxhsum -H3` prints, on data long
// enough to take the vector loops, fed in one piece and in many.
TEST(Library, TheCheckHashIsXxhsumsXXH3) {
  Bytes input(1 << 20);
  for (size_t k = 0; k < input.size(); ++k) input[k] = static_cast<uint8_t>((k * 7919 + k / 4096) % 251);
  const uint64_t xxhsum = 0x8257a34521a29b00;  // xxhsum -H3 of the same bytes
  for (unsigned threads : {1u, 4u}) {
    bryllo::Options options = Threads(threads);
    options.check = true;
    Bytes member;
    ASSERT_EQ(bryllo::Compress(input, member, options), Status::Ok);
    EXPECT_TRUE(Bytes(member.end() - 8, member.end()) == BytesOf(xxhsum)) << threads << " threads";
    Bytes restored;
    bryllo::RestoreResult result;
    EXPECT_EQ(bryllo::Restore(member, restored, &result, options), Status::Ok) << threads << " threads";
    EXPECT_EQ(result.checkBytes, bryllo::CheckRecordBytes) << threads << " threads";
  }
}

// A tree that gives one byte value two leaves, whose codes have different
// lengths: the format's writer never makes one, but a reader of the
// container restores it as it restores any tree. Every restore, on one
// thread and on several, ends the container where the reference decoder
// does, so the record made for what it restores is found and verified, and
// the writer's record, made for the tree before the change, is refused.
TEST(Library, ATreeThatRepeatsALeafValueEndsWhereTheReferenceEnds) {
  bryllo::Options check;
  check.check = true;
  const Bytes input = Random(200000, 5, 40);  // codes of 5 and 6 bits
  Bytes member;
  ASSERT_EQ(bryllo::Compress(input, member, check), Status::Ok);
  const Bytes container(member.begin(), member.end() - bryllo::CheckRecordBytes);
  const Bytes writersRecord(member.end() - bryllo::CheckRecordBytes, member.end());
  LoadedContainer table;
  ASSERT_EQ(LoadContainer(container.data(), container.size(), &table), Status::Ok);
  // The depth of every entry, parents first in the walk from the root; a
  // leaf's symbol byte by the length of its code.
  std::vector<unsigned> depth(table.nodeCount, 0);
  std::vector<uint32_t> walk{0};
  std::map<unsigned, std::vector<size_t>> leavesByLength;
  for (size_t at = 0; at < walk.size(); ++at) {
    const NodeEntry& entry = table.entries[walk[at]];
    if (entry.isLeaf != 0) {
      leavesByLength[depth[walk[at]]].push_back(HeaderBytes + EntryBytes * walk[at] + offsetof(NodeEntry, symbol));
      continue;
    }
    for (const uint16_t child : {entry.child0, entry.child1}) {
      depth[table.positionOf[child]] = depth[walk[at]] + 1;
      walk.push_back(table.positionOf[child]);
    }
  }
  ASSERT_EQ(leavesByLength.size(), 2u);
  const std::vector<size_t>& shorter = leavesByLength.begin()->second;
  const std::vector<size_t>& longer = leavesByLength.rbegin()->second;
  // A short code's leaf takes a long one's value, and the other way round.
  for (size_t pair = 0; pair < 6; ++pair) {
    Bytes changed = container;
    const size_t into = pair % 2 == 0 ? shorter[pair] : longer[pair], from = pair % 2 == 0 ? longer[pair] : shorter[pair];
    changed[into] = changed[from];
    LoadedContainer changedTable;
    ASSERT_EQ(LoadContainer(changed.data(), changed.size(), &changedTable), Status::Ok);
    Bytes reference(input.size());
    uint64_t endBit = 0;
    ASSERT_EQ(DecodeStream(changedTable, reference.data(), &endBit), Status::Ok);
    ASSERT_EQ(ContainerBytesTo(changedTable, endBit), container.size());
    const CheckHashPtr hash = MakeCheckHash();
    HashPiece(*hash, reference.data(), reference.size());
    Bytes record(bryllo::CheckRecordBytes);
    WriteCheckRecord(static_cast<uint32_t>(input.size()), container.size(), HashValue(*hash), record.data());
    for (unsigned threads : {1u, 4u}) {
      bryllo::Options options = Threads(threads);
      options.check = true;
      const std::string what = "leaf " + std::to_string(pair) + ", " + std::to_string(threads) + " threads";
      const Restored restored = RestoreEveryWay(changed + record, reference, options, what);
      EXPECT_EQ(restored.status, Status::Ok) << what;
      EXPECT_EQ(restored.result.containerBytes, container.size()) << what;
      EXPECT_EQ(restored.result.checkBytes, bryllo::CheckRecordBytes) << what;
      EXPECT_EQ(RestoreEveryWay(changed + writersRecord, reference, options, what).status, Status::ChecksumMismatch)
          << what;
    }
  }
}

// A container of one byte value needs no word, so its end is its head: with
// the check, a header whose size was raised is refused against its record
// before a byte is restored, through the container calls and the file
// calls alike, however many bytes it promises.
TEST(Library, ARaisedSizeOfOneValueIsRefusedBeforeAByteIsRestored) {
  bryllo::Options check;
  check.check = true;
  Bytes member;
  ASSERT_EQ(bryllo::Compress(Bytes(1000, 'q'), member, check), Status::Ok);
  for (const uint32_t size : {uint32_t{1001}, uint32_t{999}, uint32_t{0xFFFFFFFF}}) {
    Bytes raised = member;
    memcpy(raised.data() + 4, &size, sizeof size);
    bryllo::RestorePlan plan;
    EXPECT_EQ(bryllo::PlanRestore(raised, plan, check), Status::ChecksumMismatch) << size;
    EXPECT_EQ(bryllo::PlanRestore(raised, plan), Status::Ok) << size << ", no check asked";
    uint64_t handed = 0;
    const bryllo::Sink counting{[](void* context, uint64_t, const uint8_t*, size_t length) {
                                  *static_cast<uint64_t*>(context) += length;
                                  return true;
                                },
                                &handed};
    EXPECT_EQ(bryllo::RestoreFileToSink(raised, counting), Status::ChecksumMismatch) << size;
    EXPECT_EQ(handed, 0u) << size;
  }
}
