// The public interface as a program that embeds it uses it: the one-shot
// and two-step calls give the coder's exact containers and the original
// bytes for every thread count, every status is reached, the caller's
// buffers are written exactly, and calls on several threads at once are
// independent.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bryllo/bryllo.h"
#include "container_builder.h"
#include "gathering_sink.h"
#include "library_inputs.h"
#include "library/statuses.h"
#include "memory_codec.h"
#include "platform/platform.h"
#include "runs/runs.h"

using namespace container_builder;
using bryllo::Status;
using testing_support::Inputs;
using testing_support::Random;
using testing_support::Threads;


TEST(Library, CompressGivesTheCodersContainerAndRestoreTheBytes) {
  for (const auto& [name, input] : Inputs()) {
    // The stages one by one, with the bit-by-bit packer: the reference.
    const Bytes reference = testing_support::CompressInMemory(input, /*bitByBit=*/true);
    for (unsigned threads : {0u, 1u, 2u, 3u}) {
      Bytes container, restored;
      ASSERT_EQ(bryllo::Compress(input, container, Threads(threads)), Status::Ok) << name;
      EXPECT_TRUE(container == reference) << name << ", " << threads << " threads";
      ASSERT_EQ(bryllo::Restore(container, restored, Threads(threads)), Status::Ok) << name;
      EXPECT_TRUE(restored == input) << name << ", " << threads << " threads";
    }
  }
}

// The caller's buffers, filled beforehand with a pattern and guarded on both
// sides, come back holding exactly the result.
TEST(Library, TwoStepsWriteExactlyTheCallersBuffer) {
  constexpr size_t Guard = 32;
  for (const auto& [name, input] : Inputs()) {
    bryllo::CompressionPlan plan;
    ASSERT_EQ(bryllo::PlanCompression(input, plan), Status::Ok) << name;
    const Bytes reference = testing_support::CompressInMemory(input, /*bitByBit=*/true);
    ASSERT_EQ(plan.containerSize, reference.size()) << name;
    EXPECT_EQ(plan.packedSize, testing_support::PackInMemory(input, /*bitByBit=*/true).size()) << name;
    Bytes buffer(Guard + plan.containerSize + Guard, 0xA5);
    const std::span<uint8_t> container(buffer.data() + Guard, plan.containerSize);
    ASSERT_EQ(bryllo::CompressInto(plan, input, container), Status::Ok) << name;
    EXPECT_TRUE(Bytes(container.begin(), container.end()) == reference) << name;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + Guard), Bytes(Guard, 0xA5)) << name;
    EXPECT_EQ(Bytes(buffer.end() - Guard, buffer.end()), Bytes(Guard, 0xA5)) << name;

    bryllo::RestorePlan restorePlan;
    ASSERT_EQ(bryllo::PlanRestore(container, restorePlan), Status::Ok) << name;
    ASSERT_EQ(restorePlan.restoredSize, input.size()) << name;
    Bytes output(Guard + input.size() + Guard, 0x5A);
    const std::span<uint8_t> restored(output.data() + Guard, input.size());
    ASSERT_EQ(bryllo::RestoreInto(restorePlan, container, restored), Status::Ok) << name;
    EXPECT_TRUE(Bytes(restored.begin(), restored.end()) == input) << name;
    EXPECT_EQ(Bytes(output.begin(), output.begin() + Guard), Bytes(Guard, 0x5A)) << name;
    EXPECT_EQ(Bytes(output.end() - Guard, output.end()), Bytes(Guard, 0x5A)) << name;
  }
}

namespace {

using Gathered = testing_support::GatheringSink;

}  // namespace

// Pieces from several threads add up to exactly the result, each byte once.
TEST(Library, PiecesGiveTheSameResult) {
  for (const auto& [name, input] : Inputs()) {
    for (unsigned threads : {1u, 3u}) {
      const std::string label = name + ", " + std::to_string(threads) + " threads";
      bryllo::CompressionPlan plan;
      ASSERT_EQ(bryllo::PlanCompression(input, plan, Threads(threads)), Status::Ok) << label;
      Gathered container(plan.containerSize);
      ASSERT_EQ(bryllo::CompressToSink(plan, input, container.Sink()), Status::Ok) << label;
      EXPECT_TRUE(container.EveryByteOnce()) << label;
      EXPECT_TRUE(container.bytes == testing_support::CompressInMemory(input, /*bitByBit=*/true)) << label;
      Gathered inOrder(plan.containerSize);
      ASSERT_EQ(bryllo::CompressInOrder(plan, input, inOrder.Sink(), Threads(threads)), Status::Ok) << label;
      EXPECT_TRUE(inOrder.EveryByteOnce()) << label;
      EXPECT_TRUE(inOrder.bytes == container.bytes) << label;

      bryllo::RestorePlan restorePlan;
      ASSERT_EQ(bryllo::PlanRestore(container.bytes, restorePlan), Status::Ok) << label;
      Gathered restored(restorePlan.restoredSize);
      ASSERT_EQ(bryllo::RestoreToSink(restorePlan, container.bytes, restored.Sink(), Threads(threads)), Status::Ok)
          << label;
      EXPECT_TRUE(restored.EveryByteOnce()) << label;
      EXPECT_TRUE(restored.bytes == input) << label;
    }
  }
}

// CompressInOrder hands the input over in blocks of whole steps that hold
// at least a piece of words each (OrderedShape). An input of 1-bit codes
// but for three 2-bit ones, one of them second to last, fills the first
// block with a piece and 3 bits; the last byte is then a block of one bit
// inside the byte those 3 bits began, with no byte of its own to complete.
// The 3 bits (a 2-bit code and a 1-bit one) hold a 1 bit whichever the
// codes are, so a block that dropped them would show in the bytes.
TEST(Library, InOrderALastBlockInsideTheByteBeforeGivesTheContainersBytes) {
  const OrderedShape shape;
  const uint64_t pieceBits = 8 * shape.pieceBytes;
  const uint64_t extraBits = 3;  // 'b' twice and 'c' once, 2 bits each
  const uint64_t firstBlockSteps = (pieceBits - extraBits + shape.stepBytes - 1) / shape.stepBytes;
  Bytes input(firstBlockSteps * shape.stepBytes + 1, 'a');
  input[0] = 'b';
  input[1] = 'c';
  input[input.size() - 3] = 'b';
  Bytes reference;
  ASSERT_EQ(bryllo::Compress(input, reference), Status::Ok);
  // Three values, one at all but three bytes: codes of 1, 2 and 2 bits.
  ASSERT_EQ(reference.size(), 12 + 5 * 8 + (input.size() + extraBits + 31) / 32 * 4);
  for (unsigned threads : {1u, 2u}) {
    bryllo::CompressionPlan plan;
    ASSERT_EQ(bryllo::PlanCompression(input, plan, Threads(threads)), Status::Ok);
    Gathered inOrder(plan.containerSize);
    ASSERT_EQ(bryllo::CompressInOrder(plan, input, inOrder.Sink(), Threads(threads)), Status::Ok) << threads;
    EXPECT_TRUE(inOrder.EveryByteOnce()) << threads << " threads";
    EXPECT_TRUE(inOrder.bytes == reference) << threads << " threads";
  }
}

// A plan cut for eight threads packs on no more than the threads a later
// call allows, into the same bytes: an output that one writer keeps busy
// takes no more threads than it can use.
TEST(Library, PackingTakesNoMoreThreadsThanAllowed) {
  const Bytes input = Random(8 << 20, 9, 40);
  bryllo::CompressionPlan plan;
  ASSERT_EQ(bryllo::PlanCompression(input, plan, Threads(8)), Status::Ok);
  Gathered every(plan.containerSize);
  ASSERT_EQ(bryllo::CompressToSink(plan, input, every.Sink()), Status::Ok);
  ASSERT_TRUE(every.EveryByteOnce());
  for (unsigned threads : {1u, 3u}) {
    Gathered limited(plan.containerSize);
    ASSERT_EQ(bryllo::CompressToSink(plan, input, limited.Sink(), Threads(threads)), Status::Ok) << threads;
    EXPECT_TRUE(limited.EveryByteOnce()) << threads;
    EXPECT_TRUE(limited.bytes == every.bytes) << threads;
    EXPECT_LE(limited.threads.size(), threads);
    Bytes container(plan.containerSize);
    ASSERT_EQ(bryllo::CompressInto(plan, input, container, Threads(threads)), Status::Ok) << threads;
    EXPECT_TRUE(container == every.bytes) << threads;
  }
}

// A sink that refuses one piece and takes every other, each piece of a
// result in turn: the call gives WriteFailed whichever it was, so no
// refusal is hidden behind an earlier one, and on one thread nothing is
// handed over after it (on several, a piece already on its way may be). The pieces are those of a run
// whose sink took them all: in compression the header, each lane's pieces
// and the bytes where lanes meet; in a restore each chunk's pieces, those
// it hands over where it meets the next, and a one-value file's repeats.
TEST(Library, EveryRefusedPieceIsAWriteFailure) {
  const Bytes oneValue(3 << 19, 'q');
  const Bytes skewed = Random(6 << 20, 5, 7);
  const std::pair<const char*, const Bytes*> inputs[] = {{"one value", &oneValue}, {"skewed", &skewed}};
  for (const auto& [name, input] : inputs) {
    for (unsigned threads : {1u, 3u, 8u}) {
      const std::string label = std::string(name) + ", " + std::to_string(threads) + " threads";
      bryllo::CompressionPlan plan;
      ASSERT_EQ(bryllo::PlanCompression(*input, plan, Threads(threads)), Status::Ok) << label;
      Gathered all(plan.containerSize);
      ASSERT_EQ(bryllo::CompressToSink(plan, *input, all.Sink()), Status::Ok) << label;
      ASSERT_TRUE(all.EveryByteOnce()) << label;
      for (uint64_t start : all.starts) {
        Gathered refusing(plan.containerSize);
        refusing.refuseHolding = start;
        EXPECT_EQ(bryllo::CompressToSink(plan, *input, refusing.Sink()), Status::WriteFailed)
            << label << ", compressing, the piece at " << start;
        EXPECT_EQ(refusing.refused, 1) << label << ", compressing, the piece at " << start;
        if (threads == 1) {
          EXPECT_EQ(refusing.afterRefusal, 0u) << label << ", compressing, the piece at " << start;
        }
      }

      bryllo::RestorePlan restorePlan;
      ASSERT_EQ(bryllo::PlanRestore(all.bytes, restorePlan), Status::Ok) << label;
      Gathered restored(restorePlan.restoredSize);
      ASSERT_EQ(bryllo::RestoreToSink(restorePlan, all.bytes, restored.Sink(), Threads(threads)), Status::Ok)
          << label;
      ASSERT_TRUE(restored.EveryByteOnce()) << label;
      ASSERT_GT(restored.starts.size(), 2u) << label;
      for (uint64_t start : restored.starts) {
        Gathered refusing(restorePlan.restoredSize);
        refusing.refuseHolding = start;
        EXPECT_EQ(bryllo::RestoreToSink(restorePlan, all.bytes, refusing.Sink(), Threads(threads)), Status::WriteFailed)
            << label << ", restoring, the piece at " << start;
        EXPECT_EQ(refusing.refused, 1) << label << ", restoring, the piece at " << start;
        if (threads == 1) {
          EXPECT_EQ(refusing.afterRefusal, 0u) << label << ", restoring, the piece at " << start;
        }
      }
    }
  }
}

// Every malformed container has its status, and the one-shot call leaves
// the output empty.
TEST(Library, EveryRefusalHasItsStatus) {
  for (const MalformedContainer& c : MalformedContainers()) {
    Bytes output = Raw("old");
    EXPECT_EQ(bryllo::Restore(c.container, output), c.expected) << c.name;
    EXPECT_TRUE(output.empty()) << c.name;
  }
  const Bytes twoLeaves = Internal(/*id=*/257, /*child0=*/'a', /*child1=*/'b') + Leaf('a') + Leaf('b');
  // The plan counts whole words only: three bytes after the one word add no
  // bit, so 33 bytes of one bit each are refused before any output.
  bryllo::RestorePlan plan;
  EXPECT_EQ(bryllo::PlanRestore(Header(/*size=*/33, /*nodes=*/3) + twoLeaves + Word(0) + Bytes(3, 0), plan),
            Status::DataIncomplete);
  EXPECT_EQ(bryllo::PlanRestore(Header(/*size=*/32, /*nodes=*/3) + twoLeaves + Word(0) + Bytes(3, 0), plan),
            Status::Ok);
}

TEST(Library, PlansRefuseBuffersTheyWereNotMadeFor) {
  const Bytes input = Raw("abracadabra");
  const Bytes other = input;
  bryllo::CompressionPlan plan;
  ASSERT_EQ(bryllo::PlanCompression(input, plan), Status::Ok);
  Bytes container(plan.containerSize);
  Bytes longer(plan.containerSize + 1);
  EXPECT_EQ(bryllo::CompressInto(plan, input, longer), Status::PlanMismatch);
  EXPECT_EQ(bryllo::CompressInto(plan, other, container), Status::PlanMismatch);
  EXPECT_EQ(bryllo::CompressInto(bryllo::CompressionPlan{}, input, container), Status::PlanMismatch);
  // The same first byte is not the same input: its length is part of it.
  EXPECT_EQ(bryllo::CompressInto(plan, std::span(input.data(), input.size() - 1), container), Status::PlanMismatch);
  EXPECT_EQ(bryllo::CompressToSink(plan, input, bryllo::Sink{}), Status::PlanMismatch);
  EXPECT_EQ(bryllo::CompressInOrder(plan, input, bryllo::Sink{}), Status::PlanMismatch);
  EXPECT_EQ(bryllo::CompressInOrder(plan, other, Gathered(plan.containerSize).Sink()), Status::PlanMismatch);
  ASSERT_EQ(bryllo::CompressInto(plan, input, container), Status::Ok);

  bryllo::RestorePlan restorePlan;
  ASSERT_EQ(bryllo::PlanRestore(container, restorePlan), Status::Ok);
  Bytes output(input.size());
  Bytes shorter(input.size() - 1);
  const Bytes copy = container;
  EXPECT_EQ(bryllo::RestoreInto(restorePlan, container, shorter), Status::PlanMismatch);
  EXPECT_EQ(bryllo::RestoreInto(restorePlan, copy, output), Status::PlanMismatch);
  EXPECT_EQ(bryllo::RestoreInto(bryllo::RestorePlan{}, container, output), Status::PlanMismatch);
  EXPECT_EQ(bryllo::RestoreInto(restorePlan, std::span(container.data(), container.size() - 1), output),
            Status::PlanMismatch);
  EXPECT_EQ(bryllo::RestoreToSink(restorePlan, container, bryllo::Sink{}), Status::PlanMismatch);
  EXPECT_EQ(bryllo::RestoreInto(restorePlan, container, output), Status::Ok);
  EXPECT_EQ(output, input);
}

// The header counts bytes in 32 bits. The 4 GiB block is address space only:
// the refusal comes before any byte of it is read.
TEST(Library, InputOf4GiBIsTooLarge) {
  OsBlock block = OsAllocateBlock(uint64_t{1} << 32);
  ASSERT_TRUE(block);
  Bytes container = Raw("old");
  EXPECT_EQ(bryllo::Compress({block.data(), block.size()}, container), Status::InputTooLarge);
  EXPECT_TRUE(container.empty());
  // One byte less is the largest input there is: zeros, a leaf root and no
  // word. Its pages are never written, so reading them takes no memory.
  bryllo::CompressionPlan plan;
  EXPECT_EQ(bryllo::PlanCompression({block.data(), block.size() - 1}, plan), Status::Ok);
  EXPECT_EQ(plan.packedSize, 0u);
}

// The library's descriptions are its own, distinct for every status, and
// none is one of the program's console lines.
TEST(Library, EveryStatusHasItsOwnText) {
  std::set<std::string> texts;
  const int last = static_cast<int>(bryllo::detail::StatusCount) - 1;
  for (int value = 0; value <= last + 1; ++value) {
    const Status status = static_cast<Status>(value);
    const char* text = bryllo::StatusText(status);
    ASSERT_NE(text, nullptr) << value;
    EXPECT_NE(std::string(text), "") << value;
    EXPECT_STRNE(text, ConsoleText(status)) << value;
    texts.insert(text);
  }
  // One past the last value is no status, and says so.
  EXPECT_EQ(texts.size(), static_cast<size_t>(last + 2));
  EXPECT_STREQ(bryllo::StatusText(Status::Ok), "success");
}

TEST(Library, VersionIsTheProjects) {
  EXPECT_EQ(bryllo::VersionNumber(), unsigned{BRYLLO_VERSION_NUMBER});
  const std::string dotted = std::to_string(BRYLLO_VERSION_MAJOR) + "." + std::to_string(BRYLLO_VERSION_MINOR) + "." +
                             std::to_string(BRYLLO_VERSION_PATCH);
  EXPECT_EQ(dotted, BRYLLO_VERSION_STRING);
  EXPECT_EQ(BRYLLO_VERSION_NUMBER / 10000, BRYLLO_VERSION_MAJOR);
}

// Nothing escapes a call: each is noexcept, so an exception would end the
// process rather than reach the caller.
static_assert(noexcept(bryllo::Compress({}, std::declval<Bytes&>())));
static_assert(noexcept(bryllo::Restore({}, std::declval<Bytes&>())));
static_assert(noexcept(bryllo::CompressInto(std::declval<const bryllo::CompressionPlan&>(), {}, {})));
static_assert(noexcept(bryllo::RestoreToSink(std::declval<const bryllo::RestorePlan&>(), {}, {})));
static_assert(noexcept(bryllo::CompressBound(0)));

TEST(Library, CompressBoundTable) {
  const struct {
    uint64_t inputSize, bound;
  } table[] = {
      {0, 12},                                   // the header alone
      {1, 12 + 8 + 4},                           // one entry; the word is slack
      {2, 12 + 3 * 8 + 4},                       // two leaves and their root, one word
      {5, 12 + 9 * 8 + 8},                       // 40 bits: two words
      {255, 12 + 509 * 8 + 256},                 // 255 leaves
      {256, 12 + 511 * 8 + 256},                 // every leaf, n + 4100
      {257, 12 + 511 * 8 + 260},                 // n + 4103, the most over n
      {uint64_t{1} << 20, (uint64_t{1} << 20) + 4100},
      {0xFFFFFFFFu, 0xFFFFFFFFull + 4101},       // the largest input
      {uint64_t{1} << 32, 0},                    // no container holds it
      {~uint64_t{0}, 0},
  };
  for (const auto& row : table) EXPECT_EQ(bryllo::CompressBound(row.inputSize), row.bound) << row.inputSize;
}

// The inputs that come nearest the bound: every value as often (8 bits a
// byte and all 511 entries, the bound itself), the deepest trees, one value
// (an entry and no word), two values, and nothing.
TEST(Library, NoContainerExceedsTheBound) {
  const auto evenly = [](size_t rounds, size_t extra) {
    Bytes bytes;
    for (size_t r = 0; r < rounds; ++r)
      for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<uint8_t>(v));
    bytes.insert(bytes.end(), extra, 7);
    return bytes;
  };
  const struct {
    const char* name;
    Bytes input;
    bool reachesBound;
  } table[] = {
      {"empty", {}, true},
      {"one byte", Bytes(1, 'x'), false},
      {"one value", Bytes(100001, 'x'), false},
      {"two values", Raw("ab"), true},
      {"three values", Raw("abc"), true},
      {"all values once", evenly(1, 0), true},
      {"all values evenly", evenly(37, 0), true},
      {"all values evenly and one more", evenly(37, 1), false},
      {"Fibonacci counts, depth 24", testing_support::DeepTreeInput(25), false},
      {"Fibonacci counts, 256 values", [&] {
         Bytes bytes = testing_support::DeepTreeInput(24);
         const Bytes rest = evenly(1, 0);
         bytes.insert(bytes.end(), rest.begin(), rest.end());
         return bytes;
       }(), false},
      {"random", Random(70001, 3), false},
  };
  for (const auto& row : table) {
    Bytes container;
    ASSERT_EQ(bryllo::Compress(row.input, container), Status::Ok) << row.name;
    const uint64_t bound = bryllo::CompressBound(row.input.size());
    EXPECT_LE(container.size(), bound) << row.name;
    if (row.reachesBound) {
      EXPECT_EQ(container.size(), bound) << row.name;
    }
  }
}

// A caller built against an older header hands in a shorter Options; the
// call reads no byte past its size (the bytes behind it would be a stage
// callback that crashes), and one from a newer header has fields it skips.
TEST(Library, OptionsOfAnotherSizeAreAccepted) {
  const Bytes input = Random(300000, 4);
  Bytes reference, container, restored;
  ASSERT_EQ(bryllo::Compress(input, reference), Status::Ok);

  struct OlderOptions {
    uint32_t size;
    unsigned threads;
  };
  alignas(bryllo::Options) unsigned char older[sizeof(bryllo::Options)];
  memset(older, 0xA5, sizeof older);
  const OlderOptions prefix{sizeof(OlderOptions), 2};
  memcpy(older, &prefix, sizeof prefix);
  const auto& asOlder = *reinterpret_cast<const bryllo::Options*>(older);
  ASSERT_EQ(bryllo::Compress(input, container, asOlder), Status::Ok);
  EXPECT_TRUE(container == reference);
  ASSERT_EQ(bryllo::Restore(container, restored, asOlder), Status::Ok);
  EXPECT_TRUE(restored == input);

  struct NewerOptions {
    bryllo::Options known;
    uint64_t later[4];
  } newer{};
  newer.known.size = sizeof(NewerOptions);
  newer.known.threads = 3;
  memset(newer.later, 0xA5, sizeof newer.later);
  ASSERT_EQ(bryllo::Compress(input, container, newer.known), Status::Ok);
  EXPECT_TRUE(container == reference);

  // A size of 0, as from a struct cleared with memset: every default.
  alignas(bryllo::Options) const unsigned char cleared[sizeof(bryllo::Options)] = {};
  ASSERT_EQ(bryllo::Compress(input, container, *reinterpret_cast<const bryllo::Options*>(cleared)), Status::Ok);
  EXPECT_TRUE(container == reference);
}

TEST(Library, StagesAreAnnouncedInOrder) {
  std::vector<bryllo::Stage> seen;
  bryllo::Options options;
  options.stageBegins = [](bryllo::Stage stage, void* context) {
    static_cast<std::vector<bryllo::Stage>*>(context)->push_back(stage);
  };
  options.stageContext = &seen;
  Bytes container, output;
  ASSERT_EQ(bryllo::Compress(Raw("abracadabra"), container, options), Status::Ok);
  using bryllo::Stage;
  EXPECT_EQ(seen, (std::vector<Stage>{Stage::Counting, Stage::Sorting, Stage::BuildingTree, Stage::AssigningCodes}));
  seen.clear();
  ASSERT_EQ(bryllo::Restore(container, output, options), Status::Ok);
  EXPECT_EQ(seen, (std::vector<Stage>{Stage::CheckingStream}));
  // A container refused at its tree never reaches the stream's check.
  seen.clear();
  EXPECT_EQ(bryllo::Restore(Raw("MkVa"), output, options), Status::HeaderIncomplete);
  EXPECT_TRUE(seen.empty());
}

// Calls on several threads at once, each on every core, give what they give
// alone; under ThreadSanitizer this also shows that they share no state.
TEST(Library, CallsOnSeveralThreadsAreIndependent) {
  const std::vector<std::pair<std::string, Bytes>> inputs = Inputs();
  std::vector<Bytes> expected;
  for (const auto& input : inputs) expected.push_back(testing_support::CompressInMemory(input.second));
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < inputs.size(); ++k) {
          const size_t pick = (k + static_cast<size_t>(t)) % inputs.size();
          Bytes container, restored;
          if (bryllo::Compress(inputs[pick].second, container) != Status::Ok || container != expected[pick] ||
              bryllo::Restore(container, restored) != Status::Ok || restored != inputs[pick].second)
            ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}
