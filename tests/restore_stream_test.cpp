// The restore from a stream against the one-shot Restore: the same bytes for
// every way of cutting the container into pieces, and the same status for
// every refusal and for a container cut short at any byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"
#include "container_builder.h"
#include "library/restore_stream.h"

using namespace container_builder;
using bryllo::Status;

namespace {

// Collects what the stream hands over and checks that it comes in order.
struct Collected {
  Bytes bytes;
  bool inOrder = true;
  uint64_t refuseAfter = UINT64_MAX;  // a sink that fails once this many bytes are in

  static bool Write(void* context, uint64_t offset, const uint8_t* data, size_t length) {
    auto* self = static_cast<Collected*>(context);
    if (offset != self->bytes.size()) self->inOrder = false;
    if (self->bytes.size() + length > self->refuseAfter) return false;
    self->bytes.insert(self->bytes.end(), data, data + length);
    return true;
  }
  bryllo::Sink Sink() { return {Write, this}; }
};

// Streams `container` in pieces of `pieceSize` bytes on `threads` threads
// (0: every core) and ends it; the status of the first call that refused, or
// of the end.
Status Stream(const Bytes& container, size_t pieceSize, Collected* out, unsigned threads = 0) {
  bryllo::RestoreStream stream;
  bryllo::Options options;
  options.threads = threads;
  Status status = bryllo::BeginRestoreStream(stream, out->Sink(), options);
  if (status != Status::Ok) return status;
  for (size_t at = 0; at < container.size(); at += pieceSize) {
    const size_t length = std::min(pieceSize, container.size() - at);
    status = bryllo::ContinueRestoreStream(stream, {container.data() + at, length});
    if (status != Status::Ok) {
      // A refusal ends the stream: later pieces and the end say it again.
      EXPECT_EQ(bryllo::ContinueRestoreStream(stream, {container.data(), 1}), status);
      EXPECT_EQ(bryllo::EndRestoreStream(stream), status);
      return status;
    }
  }
  status = bryllo::EndRestoreStream(stream);
  if (status == Status::Ok) {
    EXPECT_EQ(stream.restored, stream.restoredSize);
  }
  return status;
}

Bytes Random(size_t size, unsigned seed, unsigned values) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() % values);
  return bytes;
}

// Counts of Fibonacci size give the deepest tree there is: codes of up to
// some 25 bits, which straddle words and pieces.
Bytes DeepTree() {
  Bytes bytes;
  uint64_t a = 1, b = 1;
  for (int value = 0; value < 26; ++value) {
    bytes.insert(bytes.end(), a, static_cast<uint8_t>(value));
    const uint64_t next = a + b;
    a = b;
    b = next;
  }
  std::shuffle(bytes.begin(), bytes.end(), std::mt19937(7));
  return bytes;
}

const size_t PieceSizes[] = {1, 2, 3, 5, 64, 4095, 4096, 65535, 65536, 65537, size_t{1} << 20, SIZE_MAX};

}  // namespace

TEST(RestoreStream, GivesTheOneShotRestoresBytesForEveryPieceSize) {
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", Raw("x")},
      {"one value repeated (a leaf root)", Bytes(300000, 'z')},
      {"abracadabra", Raw("abracadabra")},
      {"random bytes over a window", Random(200000, 1, 256)},
      {"four values, short codes", Random(300000, 2, 4)},
      // Every code 3 or every code 5 bits long: a window that slid by
      // whole words only would put the decoder's guesses out of step.
      {"eight values, 3-bit codes", Random(900000, 4, 8)},
      {"32 values, 5-bit codes", Random(900000, 5, 32)},
      {"the deepest tree", DeepTree()},
  };
  for (const Case& c : cases) {
    Bytes container, restored;
    ASSERT_EQ(bryllo::Compress(c.input, container), Status::Ok) << c.name;
    ASSERT_EQ(bryllo::Restore(container, restored), Status::Ok) << c.name;
    for (unsigned threads : {1u, 2u, 0u})
      for (size_t pieceSize : PieceSizes) {
        const std::string label = std::string(c.name) + ", pieces of " + std::to_string(pieceSize) + ", " +
                                  std::to_string(threads) + " threads";
        Collected out;
        EXPECT_EQ(Stream(container, pieceSize, &out, threads), Status::Ok) << label;
        EXPECT_TRUE(out.inOrder) << label;
        EXPECT_EQ(out.bytes, restored) << label;
      }
  }
}

// Words that end just before, at and just after a full window (a MiB on
// one and two threads), and a window's worth more: the window decoded when
// full, then what is left at the end.
TEST(RestoreStream, WordsAtTheWindowsEdgesGiveTheOneShotRestoresBytes) {
  for (int64_t words : {(int64_t{1} << 18) - 1, int64_t{1} << 18, (int64_t{1} << 18) + 1, int64_t{1} << 19}) {
    // Eight values in equal counts: every code 3 bits, so that codes
    // straddle words.
    Bytes input(static_cast<size_t>(32 * words / 3));
    for (size_t k = 0; k < input.size(); ++k) input[k] = static_cast<uint8_t>((k * 5 + k / 8) % 8);
    Bytes container, restored;
    ASSERT_EQ(bryllo::Compress(input, container), Status::Ok);
    ASSERT_EQ(bryllo::Restore(container, restored), Status::Ok);
    for (unsigned threads : {1u, 2u})
      for (size_t pieceSize : {size_t{7}, size_t{1} << 20}) {
        const std::string label = std::to_string(words) + " words, pieces of " + std::to_string(pieceSize) + ", " +
                                  std::to_string(threads) + " threads";
        Collected out;
        EXPECT_EQ(Stream(container, pieceSize, &out, threads), Status::Ok) << label;
        EXPECT_TRUE(out.bytes == restored) << label;
      }
    // Cut inside the last word, after the window has slid: the words end
    // where they end in the container, not where the window's words would.
    for (size_t cut : {1, 2, 3, 5}) {
      const Bytes shorter(container.begin(), container.end() - static_cast<ptrdiff_t>(cut));
      bryllo::RestorePlan plan;
      ASSERT_EQ(bryllo::PlanRestore(shorter, plan), Status::Ok);
      Collected part;
      const Status expected = bryllo::RestoreToSink(plan, shorter, part.Sink());
      Collected out;
      EXPECT_EQ(Stream(shorter, size_t{1} << 20, &out, 2), expected) << words << " words, cut by " << cut;
      EXPECT_TRUE(out.bytes == part.bytes) << words << " words, cut by " << cut;
    }
  }
}

TEST(RestoreStream, ACutAtEveryByteGivesTheOneShotRestoresStatus) {
  const Bytes deepInput = DeepTree();
  Bytes deep;
  ASSERT_EQ(bryllo::Compress(Bytes(deepInput.begin(), deepInput.begin() + 3000), deep), Status::Ok);
  const Bytes containers[] = {Abracadabra(), deep, Header(/*size=*/5, /*nodes=*/1) + Leaf('q')};
  for (const Bytes& container : containers) {
    Bytes whole;
    ASSERT_EQ(bryllo::Restore(container, whole), Status::Ok);
    for (size_t cut = 0; cut <= container.size(); ++cut) {
      const Bytes prefix(container.begin(), container.begin() + static_cast<ptrdiff_t>(cut));
      Bytes restored;
      const Status expected = bryllo::Restore(prefix, restored);
      for (size_t pieceSize : {size_t{1}, size_t{7}, SIZE_MAX}) {
        Collected out;
        ASSERT_EQ(Stream(prefix, pieceSize, &out, pieceSize == 7 ? 2 : 1), expected)
            << "cut at " << cut << ", pieces of " << pieceSize;
        // What came before the refusal is the start of the result.
        ASSERT_LE(out.bytes.size(), whole.size());
        ASSERT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), whole.begin())) << "cut at " << cut;
      }
    }
  }
}

TEST(RestoreStream, EveryRefusalIsTheOneShotRestoresAndComesWithItsBytes) {
  for (const MalformedContainer& c : MalformedContainers()) {
    // A refusal of the signature, a header field or the tree does not wait
    // for the end: bytes after it, up to every entry the header promises,
    // change nothing. One of a header, entries or words cut short does.
    const bool shownSoFar = c.expected != Status::HeaderIncomplete && c.expected != Status::EntriesIncomplete &&
                            c.expected != Status::DataIncomplete;
    for (const Bytes& after : {Bytes{}, Word(0), Bytes(5000, 0)}) {
      if (!after.empty() && !shownSoFar) continue;
      const Bytes container = c.container + after;
      const std::string name = std::string(c.name) + " and " + std::to_string(after.size()) + " bytes after it";
      Bytes restored;
      ASSERT_EQ(bryllo::Restore(container, restored), c.expected) << name;
      for (size_t pieceSize : {size_t{1}, size_t{4}, SIZE_MAX}) {
        Collected out;
        EXPECT_EQ(Stream(container, pieceSize, &out), c.expected) << name << ", pieces of " << pieceSize;
      }
    }
  }
  // A refusal that the first bytes show needs no more of them: the stream
  // says so while the container is still arriving.
  bryllo::RestoreStream stream;
  Collected out;
  ASSERT_EQ(bryllo::BeginRestoreStream(stream, out.Sink()), Status::Ok);
  EXPECT_EQ(bryllo::ContinueRestoreStream(stream, Raw("PK\x03\x04")), Status::SignatureIncorrect);
}

TEST(RestoreStream, BytesAfterTheLastWordNeededAreIgnored) {
  const Bytes container = Abracadabra() + Raw("trailing text");
  for (size_t pieceSize : {size_t{1}, SIZE_MAX}) {
    Collected out;
    EXPECT_EQ(Stream(container, pieceSize, &out), Status::Ok);
    EXPECT_EQ(out.bytes, Raw("abracadabra"));
  }
}

// More than a window of bytes after a whole container: the stream takes
// none of them, in one piece or in many, and says where the container ended.
TEST(RestoreStream, AWindowOfBytesAfterTheContainerIsLeftAlone) {
  const Bytes input = Random(100000, 5, 40);
  Bytes container;
  ASSERT_EQ(bryllo::Compress(input, container), Status::Ok);
  for (const Bytes& whole : {Abracadabra(), container})
    for (size_t pieceSize : {size_t{4096}, SIZE_MAX}) {
      const Bytes expected = whole.size() == container.size() ? input : Raw("abracadabra");
      Collected out;
      bryllo::RestoreStream stream;
      ASSERT_EQ(bryllo::BeginRestoreStream(stream, out.Sink()), Status::Ok);
      const Bytes bytes = whole + Random((64 << 10) + 1000, 6, 256);
      for (size_t at = 0; at < bytes.size(); at += pieceSize)
        ASSERT_EQ(bryllo::ContinueRestoreStream(stream, {bytes.data() + at, std::min(pieceSize, bytes.size() - at)}),
                  Status::Ok);
      bryllo::RestoreResult result;
      EXPECT_EQ(bryllo::RestoreStreamResult(stream, {}, &result), Status::Ok);
      EXPECT_EQ(result.containerBytes, whole.size());
      EXPECT_EQ(bryllo::EndRestoreStream(stream), Status::Ok);
      EXPECT_TRUE(out.bytes == expected);
    }
}

TEST(RestoreStream, ARefusedPieceOfTheSinkEndsTheStream) {
  Bytes container;
  ASSERT_EQ(bryllo::Compress(Random(300000, 3, 16), container), Status::Ok);
  for (uint64_t refuseAfter : {uint64_t{0}, uint64_t{100000}}) {
    Collected out;
    out.refuseAfter = refuseAfter;
    EXPECT_EQ(Stream(container, 4096, &out), Status::WriteFailed) << refuseAfter;
    EXPECT_LE(out.bytes.size(), refuseAfter);
  }
  bryllo::RestoreStream stream;
  EXPECT_EQ(bryllo::BeginRestoreStream(stream, bryllo::Sink{}), Status::PlanMismatch);
}

// A stream is finished only when every byte reached the sink: one whose
// sink refused the last piece has decoded every code, but is not finished,
// and its result is the refusal.
TEST(RestoreStream, AStreamWhoseLastPieceWasRefusedIsNotFinished) {
  const Bytes input = Random(300000, 3, 16);
  Bytes container;
  ASSERT_EQ(bryllo::Compress(input, container), Status::Ok);
  struct Case {
    uint64_t refuseAfter;
    Status expected;
  };
  const Case cases[] = {{UINT64_MAX, Status::Ok}, {input.size() - 1, Status::WriteFailed}};
  for (const Case& c : cases)
    for (unsigned threads : {1u, 2u}) {
      Collected out;
      out.refuseAfter = c.refuseAfter;
      bryllo::Options options;
      options.threads = threads;
      bryllo::RestoreStream stream;
      ASSERT_EQ(bryllo::BeginRestoreStream(stream, out.Sink(), options), Status::Ok);
      EXPECT_EQ(bryllo::ContinueRestoreStream(stream, container), c.expected) << c.refuseAfter;
      EXPECT_EQ(bryllo::detail::RestoreStreamFinished(stream), c.expected == Status::Ok) << c.refuseAfter;
      bryllo::RestoreResult result;
      EXPECT_EQ(bryllo::RestoreStreamResult(stream, {}, &result), c.expected) << c.refuseAfter;
      EXPECT_EQ(bryllo::EndRestoreStream(stream), c.expected) << c.refuseAfter;
      EXPECT_EQ(out.bytes.size() == input.size(), c.expected == Status::Ok) << c.refuseAfter;
    }
}
