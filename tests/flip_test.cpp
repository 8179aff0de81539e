// Single flipped bits of checked files through every restore of the library
// with the check: each flip is refused, or, where the bit has no meaning in
// the format (flips.h), restores exactly the original bytes, with every
// member's container and record taken whole; and every restore gives the
// same status for it. The restores run with the usual decoder shape, as
// Restore, RestoreToSink and the stream restore use it, and with a small
// shape, which cuts a small member into dozens of chunks and segments on
// every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bryllo/bryllo.h"
#include "flips.h"
#include "gathering_sink.h"
#include "library/decode/decoders.h"
#include "library/decode/decoding.h"
#include "library/format/check.h"
#include "library/format/container.h"
#include "library/sink.h"

using bryllo::Status;
using namespace flip_support;

namespace {

// ThreadSanitizer makes a restore fifty to a hundred times slower, a long
// member's most of all. Built with it, each test runs a quarter of its flips,
// a bit of each byte in turn, still through every path and over every part,
// so the threads of refused and restored decodes alike are watched.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRYLLO_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(BRYLLO_THREAD_SANITIZER)
constexpr size_t FlipStep = 4;
#else
constexpr size_t FlipStep = 1;
#endif

bryllo::Options Checked(unsigned threads) {
  bryllo::Options options;
  options.threads = threads;
  options.check = true;
  return options;
}

// A restore of the member at the front of `bytes`, which may go on past it.
using RestoreOne = std::function<Status(std::span<const uint8_t> bytes, Bytes* out, bryllo::RestoreResult* result)>;

RestoreOne OneShot(unsigned threads) {
  return [threads](std::span<const uint8_t> bytes, Bytes* out, bryllo::RestoreResult* result) {
    return bryllo::Restore(bytes, *out, result, Checked(threads));
  };
}

// The pieces must hold every byte exactly once: a restore that hands one
// over twice or never is refused here with PlanMismatch, which no restore
// of a planned container gives.
RestoreOne ToSink(unsigned threads) {
  return [threads](std::span<const uint8_t> bytes, Bytes* out, bryllo::RestoreResult* result) {
    bryllo::RestorePlan plan;
    Status status = bryllo::PlanRestore(bytes, plan, Checked(threads));
    if (status != Status::Ok) return status;
    testing_support::GatheringSink gathered(plan.restoredSize);
    status = bryllo::RestoreToSink(plan, bytes, gathered.Sink(), result, Checked(threads));
    if (status == Status::Ok && !gathered.EveryByteOnce()) return Status::PlanMismatch;
    *out = gathered.bytes;
    return status;
  };
}

// The stream restore fed in pieces until its container is whole, then its
// record checked with the bytes after the container, as bry restores a
// pipe.
RestoreOne Streamed(unsigned threads, size_t pieceBytes) {
  return [threads, pieceBytes](std::span<const uint8_t> bytes, Bytes* out, bryllo::RestoreResult* result) {
    const bryllo::Sink appending{[](void* context, uint64_t, const uint8_t* data, size_t length) {
                                   auto* into = static_cast<Bytes*>(context);
                                   into->insert(into->end(), data, data + length);
                                   return true;
                                 },
                                 out};
    bryllo::RestoreStream stream;
    Status status = bryllo::BeginRestoreStream(stream, appending, Checked(threads));
    for (size_t at = 0; status == Status::Ok && at < bytes.size(); at += pieceBytes) {
      status = bryllo::ContinueRestoreStream(stream, bytes.subspan(at, std::min(pieceBytes, bytes.size() - at)));
      if (status != Status::Ok) return status;
      if (bryllo::RestoreStreamResult(stream, {}, result) == Status::DataIncomplete) continue;
      const size_t end = static_cast<size_t>(result->containerBytes);
      return bryllo::RestoreStreamResult(
          stream, bytes.subspan(end, std::min<size_t>(bytes.size() - end, bryllo::CheckRecordBytes)), result);
    }
    if (status == Status::Ok) status = bryllo::EndRestoreStream(stream);
    return status == Status::Ok ? bryllo::RestoreStreamResult(stream, {}, result) : status;
  };
}

// Segments of 256 bits, four to a chunk: a member of a few thousand bytes
// gives every one of eight threads several chunks.
constexpr DecodeShape SmallShape{/*cursors=*/4, /*segmentBits=*/256, /*leadCodes=*/64, /*alignGuesses=*/true};

// A checked restore made of the library's own steps, as Restore makes it,
// with the fast decoder in `shape`: the container read, its words decoded
// into memory or through a sink with the hash fed, then the record after
// the container checked.
RestoreOne InShape(const DecodeShape& shape, int threads, bool toSink) {
  return [shape, threads, toSink](std::span<const uint8_t> bytes, Bytes* out, bryllo::RestoreResult* result) {
    auto table = std::make_unique<LoadedContainer>();
    Status status = LoadContainer(bytes.data(), bytes.size(), table.get());
    if (status == Status::Ok) status = CheckStreamLength(*table);
    if (status != Status::Ok) return status;
    out->assign(table->uncompressedSize, 0);
    const CheckHashPtr hash = MakeCheckHash();
    testing_support::GatheringSink gathered(table->uncompressedSize);
    const bryllo::Sink sink = gathered.Sink();
    Destination destination;
    destination.hash = hash.get();
    if (toSink) destination.sink = &sink;
    else destination.memory = out->data();
    uint64_t endBit = 0;
    status = DecodeStreamFast(*table, destination, threads, shape, &endBit);
    if (status != Status::Ok) return status;
    if (toSink) {
      if (!gathered.EveryByteOnce()) return Status::PlanMismatch;
      *out = gathered.bytes;
    }
    const uint64_t containerBytes = std::min<uint64_t>(ContainerBytesTo(*table, endBit), bytes.size());
    result->containerBytes = containerBytes;
    return CheckAfter(bytes.data() + containerBytes, bytes.size() - containerBytes, table->recordFollows,
                      table->uncompressedSize, containerBytes, HashValue(*hash), &result->checkBytes);
  };
}

struct Path {
  std::string name;
  RestoreOne restore;
};

// The public restores of a small member (one-shot on 1 and 4 threads, to a
// sink, the stream in small pieces and in one), then the small shape into
// memory and to a sink, each on one thread and on several.
std::vector<Path> SmallMemberPaths() {
  return {
      {"Restore, 1 thread", OneShot(1)},
      {"Restore, 4 threads", OneShot(4)},
      {"RestoreToSink, 3 threads", ToSink(3)},
      {"stream, 1 thread, pieces of 64 bytes", Streamed(1, 64)},
      {"stream, 4 threads, one piece", Streamed(4, SIZE_MAX)},
      {"small shape, 1 thread", InShape(SmallShape, 1, false)},
      {"small shape, 2 threads, to a sink", InShape(SmallShape, 2, true)},
      {"small shape, 3 threads", InShape(SmallShape, 3, false)},
      {"small shape, 8 threads, to a sink", InShape(SmallShape, 8, true)},
  };
}

// What a restore of a whole file made: the first refusal, or Ok; and each
// member's bytes and result from the calls that said Ok, in order.
struct Outcome {
  Status status = Status::Ok;
  std::vector<Bytes> pieces;
  std::vector<bryllo::RestoreResult> results;
};

// The members of `file` one after another, each from where the one before
// took its record, to the end of the file or to zero bytes that run to it,
// as bry restores a file.
Outcome EachMember(const Bytes& file, const RestoreOne& restore) {
  Outcome outcome;
  for (uint64_t at = 0; at < file.size();) {
    if (at != 0 && std::all_of(file.begin() + static_cast<ptrdiff_t>(at), file.end(), [](uint8_t b) { return b == 0; }))
      break;
    Bytes piece;
    bryllo::RestoreResult result;
    outcome.status = restore({file.data() + at, static_cast<size_t>(file.size() - at)}, &piece, &result);
    if (outcome.status != Status::Ok) return outcome;
    outcome.pieces.push_back(std::move(piece));
    outcome.results.push_back(result);
    at += result.containerBytes + result.checkBytes;
  }
  return outcome;
}

// Every flip of `flips` through every path: refused where the bit has a
// meaning, restored exactly where it has none (either where the format
// leaves it to the reader), the same status from every path, and every
// member that a call restored with success restored exactly.
// Fails with the first few flips that broke this, each with what went wrong
// on which paths, and how many flips did.
void ExpectRefusedOrExact(const CheckedFile& file, const std::vector<uint64_t>& flips, const std::vector<Path>& paths) {
  ASSERT_FALSE(file.members.empty());
  for (const Path& path : paths) {
    const Outcome whole = EachMember(file.bytes, path.restore);
    ASSERT_EQ(whole.status, Status::Ok) << path.name << ", no flip";
    ASSERT_EQ(whole.pieces.size(), file.members.size()) << path.name << ", no flip";
  }
  std::vector<std::string> failed;
  size_t run = 0;
  for (size_t k = 0; k < flips.size(); ++k) {
    if ((k + k / 8) % FlipStep != 0) continue;
    ++run;
    const uint64_t bit = flips[k];
    const Bytes flipped = Flipped(file.bytes, bit);
    const Expected expected = ExpectedOf(file, bit);
    std::map<std::string, std::vector<std::string>> problems;  // the paths that showed each
    const auto note = [&](const std::string& problem, const Path& path) { problems[problem].push_back(path.name); };
    Status first = Status::Ok;
    for (const Path& path : paths) {
      const Outcome outcome = EachMember(flipped, path.restore);
      if (&path == &paths[0]) first = outcome.status;
      else if (outcome.status != first)
        note(std::string(bryllo::StatusText(outcome.status)) + ", where " + paths[0].name + " gave " +
                 bryllo::StatusText(first),
             path);
      if (outcome.status != Status::Ok && expected == Expected::Restored)
        note(std::string("refused a bit of no meaning: ") + bryllo::StatusText(outcome.status), path);
      if (outcome.status == Status::Ok && expected == Expected::Refused)
        note("restored, though the bit has a meaning", path);
      // Every call that said Ok restored its member exactly, with the whole
      // of its container and record, whatever a later member gave.
      if (outcome.pieces.size() > file.members.size()) note("more members restored than were written", path);
      for (size_t m = 0; m < outcome.pieces.size() && m < file.members.size(); ++m) {
        const Member& member = file.members[m];
        const auto begin = file.restored.begin() + static_cast<ptrdiff_t>(member.restoredAt);
        if (!std::equal(outcome.pieces[m].begin(), outcome.pieces[m].end(), begin,
                        begin + static_cast<ptrdiff_t>(member.restoredSize)))
          note("member " + std::to_string(m + 1) + " restored OTHER bytes with success", path);
        else if (outcome.results[m].containerBytes != member.recordAt - member.at ||
                 outcome.results[m].checkBytes != bryllo::CheckRecordBytes)
          note("member " + std::to_string(m + 1) + " restored without its container and record whole", path);
      }
    }
    for (const auto& [problem, names] : problems) {
      std::string which;
      for (const std::string& name : names) which += (which.empty() ? "" : "; ") + name;
      if (names.size() == paths.size()) which = "every path";
      failed.push_back(Where(file, bit) + ": " + problem + " (" + which + ")");
    }
  }
  std::string shown;
  for (size_t k = 0; k < failed.size() && k < 12; ++k) shown += "\n  " + failed[k];
  EXPECT_TRUE(failed.empty()) << failed.size() << " failures in " << run << " flips" << shown;
}

}  // namespace

// Every bit of a member's header, tree entries, last word and record, and
// 600 of its other words, over a tree whose longest codes pass one table
// lookup: every public restore, and the small shape on 1 to 8 threads.
TEST(Flips, EveryBitOfAMemberIsRefusedOrHasNoMeaning) {
  const CheckedFile file = Checked({DeepTreeInput()});
  ASSERT_EQ(file.members.size(), 1u);
  // The small shape gives each of 8 threads several chunks, and some codes
  // take the long path past one lookup.
  LoadedContainer table;
  ASSERT_EQ(LoadContainer(file.bytes.data(), file.bytes.size(), &table), Status::Ok);
  EXPECT_GT(MakeDecodeTables(table)->longest, TableBits);
  EXPECT_GE(file.members[0].endBit, 4 * 8 * SmallShape.cursors * SmallShape.segmentBits);
  ExpectRefusedOrExact(file, Flips(file, {.wordBits = 600}, 1), SmallMemberPaths());
}

// Members of every kind joined, then padding: every bit of each one's
// header, tree entries and last word (the joints between them among them),
// 32 bits of each record and 64 of each one's other words, and the
// padding's first and last byte.
TEST(Flips, EveryBitOfJoinedMembersIsRefusedOrHasNoMeaning) {
  const CheckedFile file = Checked(JoinedInputs(), JoinedPadding);
  ASSERT_EQ(file.members.size(), JoinedInputs().size());
  ExpectRefusedOrExact(file, Flips(file, {.wordBits = 64, .recordBits = 32}, 2), SmallMemberPaths());
}

// A member of several chunks of the usual shape and more than one window of
// the stream on one thread: every bit of its header's size and reserved
// field, of its last word, a bit of each byte of its record, and the two
// bits on either side of each chunk's edge and of the first window's,
// through every public restore on several threads and the stream in one
// piece on one.
TEST(Flips, ALongMembersEdgesAreRefusedOrHaveNoMeaning) {
  const CheckedFile file = Checked({LongInput()});
  ASSERT_EQ(file.members.size(), 1u);
  const Member& member = file.members[0];
  const uint64_t chunkBytes = ChunkBitsFor(DecodeShape{}, 4) / 8, windowBytes = uint64_t{1} << 20;
  const uint64_t wordBytes = member.recordAt - member.wordsAt;
  ASSERT_GT(wordBytes, 4 * chunkBytes);
  ASSERT_GT(wordBytes, windowBytes);
  std::vector<uint64_t> flips;
  const uint64_t sizeAt = offsetof(ContainerHeader, uncompressedSize);
  for (uint64_t bit = 8 * sizeAt; bit < 8 * (sizeAt + sizeof(uint32_t)); ++bit) flips.push_back(bit);
  for (uint64_t bit = 8 * offsetof(ContainerHeader, reserved); bit < 8 * HeaderBytes; ++bit) flips.push_back(bit);
  std::vector<uint64_t> edges = {windowBytes};
  for (uint64_t edge = chunkBytes; edge < wordBytes; edge += chunkBytes) edges.push_back(edge);
  for (const uint64_t edge : edges)
    for (uint64_t bit = 8 * (member.wordsAt + edge) - 2; bit < 8 * (member.wordsAt + edge) + 2; ++bit)
      flips.push_back(bit);
  for (uint64_t bit = 8 * member.recordAt - 32; bit < 8 * member.recordAt; ++bit) flips.push_back(bit);
  for (uint64_t byte = member.recordAt; byte < member.end; ++byte) flips.push_back(8 * byte + byte % 8);
  // The stream in one piece on one thread fills its window of a MiB.
  const std::vector<Path> paths = {
      {"Restore, 4 threads", OneShot(4)},
      {"RestoreToSink, 4 threads", ToSink(4)},
      {"stream, 4 threads, pieces of 64 KiB", Streamed(4, 65536)},
      {"stream, 1 thread, one piece", Streamed(1, SIZE_MAX)},
  };
  ExpectRefusedOrExact(file, flips, paths);
}
