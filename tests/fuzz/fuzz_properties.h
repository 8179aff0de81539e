// The properties the fuzz targets check, shared with the test that replays
// the checked-in corpus, so every test run checks them without a fuzzer.
// Each returns "" when the property holds and otherwise says what failed.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "../gathering_sink.h"
#include "../memory_codec.h"
#include "bryllo/bryllo.h"
#include "library/decode/decoders.h"
#include "library/encode/coder.h"
#include "library/format/container.h"
#include "library/sink.h"

using namespace bryllo::detail;

namespace fuzz_properties {

// Containers are decoded only up to this many output bytes. Below an internal
// root an accepted container has at most 8 output bytes per input byte, so
// the limit only skips leaf roots that repeat one byte millions of times
// (a memset) and containers already refused by their word count.
constexpr uint32_t MaxDecodedBytes = 1u << 20;

// Segments and leads this small put the fast decoder's guessed cursors,
// their meetings and their fallbacks on the few-byte inputs a fuzzer makes.
constexpr DecodeShape FuzzShapes[] = {
    {},
    {/*cursors=*/4, /*segmentBits=*/64, /*leadCodes=*/8, /*alignGuesses=*/true},
    {/*cursors=*/3, /*segmentBits=*/19, /*leadCodes=*/1, /*alignGuesses=*/false},
    {/*cursors=*/8, /*segmentBits=*/200, /*leadCodes=*/3, /*alignGuesses=*/false},
};

// A pair table from this many bytes on puts the packer's two-byte lookups
// on the few-byte inputs a fuzzer makes.
constexpr uint64_t FuzzPairTableBytes = 16;

// A sink that refuses the write numbered `refuse` (from 0) in the order
// they arrive and takes every other; past the last write it refuses none.
struct RefusingSink : testing_support::GatheringSink {
  RefusingSink(uint64_t size, uint64_t refuse) : GatheringSink(size) { refuseWrite = refuse; }
};

// The write a sink refuses, chosen by the input's last byte: now one of the
// first few, now none.
inline uint64_t RefusalChosenBy(const uint8_t* data, size_t size) { return size == 0 ? 0 : data[size - 1] % 16; }

// A second decoder, written apart from the reference one: positions from its
// own id map instead of the loaded one, stream bit k addressed directly as bit
// k mod 32 of word k / 32. Fails when a walk takes nodeCount steps, which a
// tree that LoadContainer accepted rules out.
inline std::string DecodeApart(const LoadedContainer& table, std::vector<uint8_t>* output, bool* streamEnded) {
  std::vector<uint16_t> positionOf(65536, 0);
  for (uint32_t k = 0; k < table.nodeCount; ++k) positionOf[table.entries[k].id] = static_cast<uint16_t>(k);
  const uint64_t streamBits = 32 * (table.wordBytes / 4);
  uint64_t bit = 0;
  *streamEnded = false;
  output->assign(table.uncompressedSize, 0);
  for (uint32_t i = 0; i < table.uncompressedSize; ++i) {
    uint32_t position = 0;
    uint32_t steps = 0;
    while (table.entries[position].isLeaf == 0) {
      if (++steps >= table.nodeCount) return "a walk from the root took nodeCount steps";
      if (bit == streamBits) {
        *streamEnded = true;
        return "";
      }
      uint32_t word;
      memcpy(&word, table.words + 4 * (bit / 32), 4);
      const NodeEntry& entry = table.entries[position];
      position = positionOf[((word >> (bit % 32)) & 1) ? entry.child1 : entry.child0];
      ++bit;
    }
    (*output)[i] = table.entries[position].symbol;
  }
  return "";
}

// Any bytes: the reader never crashes or reads out of bounds; an accepted
// container decodes to an end, with the same bytes or the same error as the
// second decoder; the word count refuses only what decoding would refuse.
inline std::string CheckDecode(const uint8_t* data, size_t size) {
  // An exact copy, so that a read past the end is seen by the address sanitizer.
  std::vector<uint8_t> block(data, data + size);
  static LoadedContainer table;
  if (LoadContainer(block.data(), block.size(), &table) != Status::Ok) return "";
  if (table.uncompressedSize > MaxDecodedBytes) return "";
  const bool refusedByCount = CheckStreamLength(table) != Status::Ok;
  std::vector<uint8_t> output(table.uncompressedSize, 0);
  const Status error = DecodeStream(table, output.data());
  if (refusedByCount && error != Status::DataIncomplete) return "the word count refused a stream that decodes";
  if (error != Status::Ok && error != Status::DataIncomplete) return "decoding gave an error other than DataIncomplete";
  // The fast decoder, on one thread and on several, in segments of the
  // usual size and in tiny ones, agrees on bytes and error, and on the bytes
  // decoded before the words ran out.
  for (int threads : {1, 3}) {
    for (const DecodeShape& shape : FuzzShapes) {
      std::vector<uint8_t> fast(table.uncompressedSize, 0);
      Destination into{.memory = fast.data()};
      const Status fastError = DecodeStreamFast(table, into, threads, shape);
      if (fastError != error) return "the fast decoder gives another error";
      if (fast != output) return "the fast decoder gives other bytes";
    }
  }
  // Into a sink, in tiny segments on several threads: the same bytes each once
  // and the same error when the sink takes every piece; WriteFailed when it
  // refuses one (or the words' end, if that comes first).
  for (uint64_t refuse : {~uint64_t{0}, RefusalChosenBy(data, size)}) {
    RefusingSink gathered(table.uncompressedSize, refuse);
    const bryllo::Sink sink = gathered.Sink();
    Destination pieces{.sink = &sink};
    const Status sunk = DecodeStreamFast(table, pieces, 3, FuzzShapes[1]);
    if (gathered.outside) return "the decoder handed over a piece past the output";
    if (gathered.refused != 0) {
      if (sunk != Status::WriteFailed && !(error == Status::DataIncomplete && sunk == error))
        return "a refused piece of the output was not a write failure";
    } else {
      if (sunk != error) return "the decoder into a sink gives another error";
      if (error == Status::Ok && (gathered.bytes != output || !gathered.EveryByteOnce()))
        return "the decoder into a sink gives other bytes";
    }
  }
  std::vector<uint8_t> apart;
  bool streamEnded = false;
  const std::string failure = DecodeApart(table, &apart, &streamEnded);
  if (!failure.empty()) return failure;
  if (streamEnded != (error == Status::DataIncomplete)) return "the two decoders disagree on the end of the words";
  if (!streamEnded && apart != output) return "the two decoders give different bytes";
  return "";
}

// The packer's fast paths, with two-byte lookups from a few bytes on, in one
// lane and in the lanes of one and two chunks, give the bit-by-bit packer's
// words; into a sink, the same bytes each once, and WriteFailed when the
// sink refuses the write numbered `refuse`.
inline std::string CheckPacking(const std::vector<uint8_t>& input, uint64_t refuse) {
  testing_support::CodedInput coded;
  testing_support::PrepareCodes(input, coded);
  std::vector<uint8_t> reference(WordBufferSize(input.size()), 0);
  reference.resize(CodeWordBytes *
                   PackCodesBitByBit(coded.nodes, input.data(), input.size(), coded.symbolIndex, reference.data()));
  std::vector<uint8_t> fast(WordBufferSize(input.size()), 0);
  fast.resize(CodeWordBytes * PackCodes(coded.nodes, input.data(), input.size(), coded.symbolIndex, fast.data(),
                                        FuzzPairTableBytes));
  if (fast != reference) return "the packer with pairs gives other words than bit by bit";
  auto counts = std::make_unique<ChunkCounts>();
  for (int chunks : {1, 2}) {
    testing_support::PrepareCodesInChunks(input, chunks, counts.get(), coded);
    const uint64_t planned = PackedWordCount(coded.nodes, *counts, coded.symbolIndex);
    if (CodeWordBytes * planned != reference.size()) return "the planned word count differs from the words";
    std::vector<uint8_t> words(reference.size(), 0);
    Destination into{.memory = words.data()};
    uint64_t count = 0;
    if (PackCodesInChunks(coded.nodes, input.data(), *counts, coded.symbolIndex, into, &count, FuzzPairTableBytes) !=
            Status::Ok ||
        count != planned || words != reference)
      return "the packer in chunks gives other words than bit by bit";
    for (uint64_t refused : {~uint64_t{0}, refuse}) {
      RefusingSink gathered(reference.size(), refused);
      const bryllo::Sink sink = gathered.Sink();
      Destination pieces{.sink = &sink};
      // Without pairs: the joins of every pair cost more than the rest.
      count = 0;
      const Status packed = PackCodesInChunks(coded.nodes, input.data(), *counts, coded.symbolIndex, pieces, &count);
      if (gathered.outside) return "the packer handed over a piece past the words";
      if ((gathered.refused != 0) != (packed == Status::WriteFailed))
        return "a refused piece of the words was not a write failure";
      if (gathered.refused == 0 && (count != planned || gathered.bytes != reference || !gathered.EveryByteOnce()))
        return "the packer into a sink gives other words";
    }
  }
  return "";
}

// Any bytes: compressed by the coder's stages and a container built in
// memory, they come back exactly; the library's calls give the same
// container and the same bytes back; and CheckPacking.
inline std::string CheckRoundTrip(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> input(data, data + size);
  const std::vector<uint8_t> container = testing_support::CompressInMemory(input, /*bitByBit=*/true);
  for (unsigned threads : {1u, 3u}) {
    bryllo::Options options;
    options.threads = threads;
    std::vector<uint8_t> compressed, restored;
    if (bryllo::Compress(input, compressed, options) != Status::Ok) return "Compress failed";
    if (compressed != container) return "Compress gives another container";
    if (bryllo::Restore(compressed, restored, options) != Status::Ok) return "Restore failed";
    if (restored != input) return "Restore gives other bytes";
  }
  static LoadedContainer table;
  if (LoadContainer(container.data(), container.size(), &table) != Status::Ok) return "our own container was refused";
  if (CheckStreamLength(table) != Status::Ok) return "our own words were refused by their count";
  if (table.uncompressedSize != size) return "the container records another size";
  std::vector<uint8_t> output(size, 0);
  if (DecodeStream(table, output.data()) != Status::Ok) return "our own words ran out";
  if (output != input) return "the restored bytes differ";
  std::vector<uint8_t> fast(size, 0);
  Destination into{.memory = fast.data()};
  if (DecodeStreamFast(table, into, 4, FuzzShapes[1]) != Status::Ok) return "the fast decoder ran out of words";
  if (fast != input) return "the fast decoder restored other bytes";
  return CheckPacking(input, RefusalChosenBy(data, size));
}

}  // namespace fuzz_properties
