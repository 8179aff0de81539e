// The properties the fuzz targets check, shared with the test that replays
// the checked-in corpus, so every test run checks them without a fuzzer.
// Each returns "" when the property holds and otherwise says what failed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../gathering_sink.h"
#include "../memory_codec.h"
#include "bryllo/bryllo.h"
#include "library/decode/decoders.h"
#include "library/encode/coder.h"
#include "library/format/check.h"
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

// A target whose input is all container, or all bytes to compress, takes
// its other choices from the input's last bytes: byte k counted from the
// end, 0 past the start. A fuzzer's change there changes how the input is
// restored as well as what it holds.
inline uint8_t ByteFromEnd(const uint8_t* data, size_t size, size_t k) { return k < size ? data[size - 1 - k] : 0; }

// The write a sink refuses, chosen by the input's last byte: now one of the
// first few, now none.
inline uint64_t RefusalChosenBy(const uint8_t* data, size_t size) { return ByteFromEnd(data, size, 0) % 16; }

// The sizes of a stream restore's pieces, chosen by the three bytes before
// the last (the first piece's is the nearest): up to 255 bytes each, 0 an
// empty piece.
inline std::vector<uint16_t> PiecesChosenBy(const uint8_t* data, size_t size) {
  return {ByteFromEnd(data, size, 1), ByteFromEnd(data, size, 2), ByteFromEnd(data, size, 3)};
}

// A second decoder, written apart from the reference one: positions from its
// own id map instead of the loaded one, stream bit k addressed directly as bit
// k mod 32 of word k / 32. Appends to *output every byte it decodes, up to a
// code that needs a bit past the last whole word (*streamEnded), and sets
// *endBit to the stream bit after the last code. Fails when a walk takes
// nodeCount steps, which a tree that LoadContainer accepted rules out, as it
// rules out an id or a child of IdLimit or more.
inline std::string DecodeApart(const LoadedContainer& table, std::vector<uint8_t>* output, bool* streamEnded,
                               uint64_t* endBit) {
  uint16_t positionOf[IdLimit] = {};
  for (uint32_t k = 0; k < table.nodeCount; ++k) positionOf[table.entries[k].id] = static_cast<uint16_t>(k);
  const uint64_t streamBits = 32 * (table.wordBytes / 4);
  uint64_t bit = 0;
  *streamEnded = false;
  output->clear();
  for (uint32_t i = 0; i < table.uncompressedSize; ++i) {
    uint32_t position = 0;
    uint32_t steps = 0;
    while (table.entries[position].isLeaf == 0) {
      if (++steps >= table.nodeCount) return "a walk from the root took nodeCount steps";
      if (bit == streamBits) {
        *streamEnded = true;
        *endBit = bit;
        return "";
      }
      uint32_t word;
      memcpy(&word, table.words + 4 * (bit / 32), 4);
      const NodeEntry& entry = table.entries[position];
      position = positionOf[((word >> (bit % 32)) & 1) ? entry.child1 : entry.child0];
      ++bit;
    }
    output->push_back(table.entries[position].symbol);
  }
  *endBit = bit;
  return "";
}

// ---- Every restore call against the reference ----------------------------------

// A sink that takes pieces only in output order, each at the end of the one
// before, as a stream restore and a restore with the check hand them over,
// one thread at a time. It refuses the write numbered `refuse` (from 0).
struct OrderedSink {
  std::vector<uint8_t> bytes;
  uint64_t refuse = ~uint64_t{0};
  uint64_t writes = 0;
  bool refused = false;
  bool outOfOrder = false;
  uint64_t afterRefusal = 0;  // pieces handed over after the refused one

  bryllo::Sink Sink() {
    return {[](void* context, uint64_t offset, const uint8_t* data, size_t length) {
              auto& self = *static_cast<OrderedSink*>(context);
              if (self.refused) ++self.afterRefusal;
              if (self.writes++ == self.refuse) {
                self.refused = true;
                return false;
              }
              if (offset != self.bytes.size()) self.outOfOrder = true;
              self.bytes.insert(self.bytes.end(), data, data + length);
              return true;
            },
            this};
  }
};

// What every restore of a span of bytes must give, from the reference
// decoder and from the format's rule for what follows a container.
struct Expected {
  Status planned = Status::Ok;  // PlanRestore's: the reader's, or the word count's
  // PlanRestore's with the check: for a container that needs no word, whose
  // end is its head, also its record's size and length.
  Status plannedChecked = Status::Ok;
  Status status = Status::Ok;   // a restore's without the check
  // On Ok every restored byte; on DataIncomplete the bytes decoded before
  // the words ran out.
  std::vector<uint8_t> bytes;
  uint64_t containerBytes = 0;  // on Ok: the head and every word up to the last code's last bit
  Status checked = Status::Ok;  // a restore's with the check
  uint64_t checkBytes = 0;      // with the check, on Ok: the record verified
};

// The check of what follows a container that ends `containerBytes` into
// `bytes`, by the format alone: a record begins with its signature, is 24
// bytes whole and names the container's size, length and hash; without
// one, a marked header is a record missing and an unmarked one restores
// unchecked.
inline Status CheckOfWhatFollows(const std::vector<uint8_t>& bytes, uint64_t containerBytes, uint32_t restoredSize,
                                 uint64_t hash, uint64_t* checkBytes) {
  *checkBytes = 0;
  const uint8_t* after = bytes.data() + containerBytes;
  const uint64_t afterBytes = bytes.size() - containerBytes;
  const bool marked = (bytes[10] & 1) != 0;
  if (afterBytes < 4 || memcmp(after, "BryC", 4) != 0) return marked ? Status::RecordMissing : Status::Ok;
  if (afterBytes < 24) return Status::ChecksumMismatch;
  uint32_t size;
  uint64_t length, recorded;
  memcpy(&size, after + 4, 4);
  memcpy(&length, after + 8, 8);
  memcpy(&recorded, after + 16, 8);
  if (size != restoredSize || length != containerBytes || recorded != hash) return Status::ChecksumMismatch;
  *checkBytes = 24;
  return Status::Ok;
}

inline uint64_t HashOf(const std::vector<uint8_t>& bytes) {
  const CheckHashPtr hash = MakeCheckHash();
  HashPiece(*hash, bytes.data(), bytes.size());
  return HashValue(*hash);
}

// The reference's restore of `bytes`: DecodeStream's bytes, status and end,
// and where the words ran out the bytes before that, which the second
// decoder counts. *kept is false for a container whose restore would take
// more than MaxDecodedBytes of output; one that the word count refuses is
// kept whatever its size, as the stream restores it only as far as its
// words go.
inline std::string ExpectRestore(const std::vector<uint8_t>& bytes, Expected* expected, bool* kept) {
  auto table = std::make_unique<LoadedContainer>();
  *kept = true;
  expected->planned = LoadContainer(bytes.data(), bytes.size(), table.get());
  expected->plannedChecked = expected->planned;
  if (expected->planned != Status::Ok) {
    expected->status = expected->checked = expected->planned;
    return "";
  }
  expected->planned = expected->plannedChecked = CheckStreamLength(*table);
  const uint32_t size = table->uncompressedSize;
  if (expected->planned == Status::Ok && (size == 0 || table->entries[0].isLeaf != 0)) {
    // The record's own hash, so that only its size and length are held.
    const uint64_t head = HeaderBytes + uint64_t{EntryBytes} * table->nodeCount;
    uint64_t recorded = 0, ignored = 0;
    if (bytes.size() - head >= 24) memcpy(&recorded, bytes.data() + head + 16, sizeof recorded);
    expected->plannedChecked = CheckOfWhatFollows(bytes, head, size, recorded, &ignored);
  }
  if (size > MaxDecodedBytes && expected->planned == Status::Ok) {
    *kept = false;
    return "";
  }
  std::vector<uint8_t> output;
  uint64_t endBit = 0;
  if (size <= MaxDecodedBytes) {
    output.assign(size, 0);
    expected->status = DecodeStream(*table, output.data(), &endBit);
  } else {
    expected->status = Status::DataIncomplete;
  }
  if (expected->status != Status::Ok) {
    expected->checked = expected->status;
    bool streamEnded = false;
    return DecodeApart(*table, &expected->bytes, &streamEnded, &endBit);
  }
  expected->bytes = std::move(output);
  expected->containerBytes = HeaderBytes + uint64_t{EntryBytes} * table->nodeCount +
                             CodeWordBytes * ((endBit + CodeWordBits - 1) / CodeWordBits);
  expected->checked =
      CheckOfWhatFollows(bytes, expected->containerBytes, size, HashOf(expected->bytes), &expected->checkBytes);
  return "";
}

// A stream restore is fed at most this many pieces of a plan, the last of
// them every byte left, so that a plan of tiny pieces costs a bounded
// number of calls.
constexpr size_t MaxPieces = 512;

// Whether `handed` begins the expected bytes: what a restore hands over
// before it fails is never a byte the reference does not restore there.
inline bool BeginsExpected(const std::vector<uint8_t>& handed, const Expected& expected) {
  return handed.size() <= expected.bytes.size() && std::equal(handed.begin(), handed.end(), expected.bytes.begin());
}

// `bytes` fed to a stream restore in pieces of the plan's sizes in turn
// (an empty piece as one), or whole where they add up to nothing: until
// the container's last word has come its end is unknown, and from then on
// known and the reference's; a refusal is the restore's status for the
// same bytes, and every later call gives it again; at the end, with the
// bytes after the container as what follows it, the check is Restore's.
// The sink gets the reference's bytes in order, a prefix of them when the
// restore fails, and none after it refused one.
inline std::string CheckStreamRestore(const std::vector<uint8_t>& bytes, const Expected& expected,
                                      const std::vector<uint16_t>& pieces, unsigned threads, bool check,
                                      uint64_t refuse) {
  OrderedSink sink;
  sink.refuse = refuse;
  bryllo::Options options;
  options.threads = threads;
  options.check = check;
  bryllo::RestoreStream stream;
  if (bryllo::BeginRestoreStream(stream, sink.Sink(), options) != Status::Ok) return "the stream did not begin";
  uint64_t planned = 0;
  for (uint16_t piece : pieces) planned += piece;
  Status status = Status::Ok;
  size_t fed = 0;
  for (size_t k = 0; fed < bytes.size() && status == Status::Ok; ++k) {
    const size_t rest = bytes.size() - fed;
    const size_t length = planned == 0 || k + 1 == MaxPieces ? rest : std::min<size_t>(pieces[k % pieces.size()], rest);
    status = bryllo::ContinueRestoreStream(stream, {bytes.data() + fed, length});
    fed += length;
    if (status != Status::Ok || sink.refused) continue;
    uint32_t headerSize = 0;
    if (fed >= 12) memcpy(&headerSize, bytes.data() + 4, 4);
    if (fed >= 12 && (!stream.sizeKnown || stream.restoredSize != headerSize))
      return "the stream does not know the header's size once it is there";
    if (expected.status != Status::Ok) continue;
    bryllo::RestoreResult result;
    const bool ended = bryllo::RestoreStreamResult(stream, {}, &result) != Status::DataIncomplete;
    if (ended != (fed >= expected.containerBytes))
      return ended ? "the stream ended the container before its last word"
                   : "the stream did not end the container once its last word had come";
    if (ended && result.containerBytes != expected.containerBytes) return "the stream ends the container elsewhere";
  }
  if (status == Status::Ok) status = bryllo::EndRestoreStream(stream);
  bryllo::RestoreResult result;
  if (status != Status::Ok) {
    if (bryllo::ContinueRestoreStream(stream, {bytes.data(), std::min<size_t>(bytes.size(), 1)}) != status ||
        bryllo::EndRestoreStream(stream) != status || bryllo::RestoreStreamResult(stream, {}, &result) != status)
      return "a refused stream does not give its status again";
  }
  if (sink.afterRefusal != 0) return "the stream handed a piece over after a refusal";
  if (sink.outOfOrder) return "the stream handed pieces over out of order";
  // Where a refusal ended the stream, its count of restored bytes is at
  // least what the sink took.
  if (sink.refused ? stream.restored < sink.bytes.size() : stream.restored != sink.bytes.size())
    return "the stream counts other bytes than it handed over";
  if (!BeginsExpected(sink.bytes, expected)) return "the stream handed over other bytes than the reference's";
  if (sink.refused) return status == Status::WriteFailed ? "" : "a refused piece of the stream was not a write failure";
  if (status != expected.status) return "the stream gives another status than Restore";
  if (status != Status::Ok) return "";
  if (sink.bytes.size() != expected.bytes.size()) return "the stream restored fewer bytes than the reference";
  // Where the container ends, with no record yet; then with what follows it.
  if (bryllo::RestoreStreamResult(stream, {}, &result) == Status::DataIncomplete) return "the stream has no result";
  const uint64_t end = result.containerBytes;
  if (end != expected.containerBytes) return "the stream ends the container elsewhere";
  const size_t following = static_cast<size_t>(std::min<uint64_t>(bytes.size() - end, bryllo::CheckRecordBytes));
  const Status checked = bryllo::RestoreStreamResult(stream, {bytes.data() + end, following}, &result);
  if (checked != (check ? expected.checked : Status::Ok)) return "the stream's check gives another status than Restore's";
  if (result.containerBytes != expected.containerBytes) return "the stream's check ends the container elsewhere";
  const uint64_t checkBytes = check && checked == Status::Ok ? expected.checkBytes : 0;
  if (result.checkBytes != checkBytes) return "the stream's check counts another record than Restore's";
  return "";
}

// Every restore call on `bytes`, without the check and with it: Restore on
// one thread and on several, RestoreToSink, and the stream restore in the
// plan's pieces on one thread and on several, each with the reference's
// status, bytes, container end and record. `refuse` is the write that the
// sinks refuse where a refusal is asked for: the one of RestoreToSink and
// of the stream on several threads, both without the check.
inline std::string CheckRestorePaths(const std::vector<uint8_t>& bytes, const std::vector<uint16_t>& pieces,
                                     uint64_t refuse) {
  Expected expected;
  bool kept = false;
  std::string failure = ExpectRestore(bytes, &expected, &kept);
  if (!failure.empty() || !kept) return failure;
  for (const bool check : {false, true}) {
    const std::string with = check ? " with the check" : "";
    const Status status = check ? expected.checked : expected.status;
    const uint64_t checkBytes = check && status == Status::Ok ? expected.checkBytes : 0;
    for (unsigned threads : {1u, 3u}) {
      bryllo::Options options;
      options.threads = threads;
      options.check = check;
      std::vector<uint8_t> restored;
      bryllo::RestoreResult result;
      if (bryllo::Restore(bytes, restored, &result, options) != status) return "Restore gives another status" + with;
      if (status != Status::Ok) {
        if (!restored.empty()) return "a refused Restore leaves bytes" + with;
        continue;
      }
      if (restored != expected.bytes) return "Restore gives other bytes than the reference" + with;
      if (result.containerBytes != expected.containerBytes) return "Restore ends the container elsewhere" + with;
      if (result.checkBytes != checkBytes) return "Restore counts another record" + with;
    }

    bryllo::Options options;
    options.threads = 3;
    options.check = check;
    bryllo::RestorePlan plan;
    const Status planned = check ? expected.plannedChecked : expected.planned;
    if (bryllo::PlanRestore(bytes, plan, options) != planned) return "PlanRestore gives another status" + with;
    if (planned == Status::Ok) {
      // With the check the pieces come in output order; without it in any,
      // each byte once, and one of them may be refused.
      OrderedSink ordered;
      RefusingSink gathered(plan.restoredSize, check ? ~uint64_t{0} : refuse);
      const bryllo::Sink sink = check ? ordered.Sink() : gathered.Sink();
      bryllo::RestoreResult result;
      const Status sunk = bryllo::RestoreToSink(plan, bytes, sink, &result, options);
      if (gathered.outside) return "RestoreToSink handed over a piece past the output";
      if (gathered.refused != 0) {
        if (sunk != Status::WriteFailed) return "a refused piece of RestoreToSink was not a write failure";
      } else if (sunk != status) {
        return "RestoreToSink gives another status" + with;
      }
      if (check) {
        if (ordered.outOfOrder) return "RestoreToSink with the check handed pieces over out of order";
        if (!BeginsExpected(ordered.bytes, expected) || (sunk == Status::Ok && ordered.bytes != expected.bytes))
          return "RestoreToSink gives other bytes than the reference" + with;
      } else {
        for (uint64_t at = 0; at < gathered.bytes.size(); ++at)
          if (gathered.times[at] > 1 || (gathered.times[at] == 1 && (at >= expected.bytes.size() ||
                                                                     gathered.bytes[at] != expected.bytes[at])))
            return "RestoreToSink gives other bytes than the reference";
        if (sunk == Status::Ok && !gathered.EveryByteOnce()) return "RestoreToSink left out bytes";
      }
      if (sunk == Status::Ok && (result.containerBytes != expected.containerBytes || result.checkBytes != checkBytes))
        return "RestoreToSink ends the container elsewhere or counts another record" + with;
    }

    // Several threads are two here: the window that a stream takes whole
    // grows with its threads.
    if (!check) {
      failure = CheckStreamRestore(bytes, expected, pieces, 1, false, ~uint64_t{0});
      if (failure.empty()) failure = CheckStreamRestore(bytes, expected, pieces, 2, false, refuse);
    } else {
      failure = CheckStreamRestore(bytes, expected, pieces, 2, true, ~uint64_t{0});
    }
    if (!failure.empty()) return failure + with;
  }
  return "";
}

// Any bytes: the reader never crashes or reads out of bounds; an accepted
// container decodes to an end, with the same bytes, error and end as the
// second decoder; the word count refuses only what decoding would refuse.
// `refuse` is the write that a sink refuses in one of the decodes.
inline std::string CheckDecoders(const std::vector<uint8_t>& block, uint64_t refuse) {
  static LoadedContainer table;
  if (LoadContainer(block.data(), block.size(), &table) != Status::Ok) return "";
  if (table.uncompressedSize > MaxDecodedBytes) return "";
  const bool refusedByCount = CheckStreamLength(table) != Status::Ok;
  std::vector<uint8_t> output(table.uncompressedSize, 0);
  uint64_t endBit = 0;
  const Status error = DecodeStream(table, output.data(), &endBit);
  if (refusedByCount && error != Status::DataIncomplete) return "the word count refused a stream that decodes";
  if (error != Status::Ok && error != Status::DataIncomplete) return "decoding gave an error other than DataIncomplete";
  // The fast decoder, on one thread and on several, in segments of the
  // usual size and in tiny ones, agrees on bytes, error and end, and on the
  // bytes decoded before the words ran out.
  for (int threads : {1, 3}) {
    for (const DecodeShape& shape : FuzzShapes) {
      std::vector<uint8_t> fast(table.uncompressedSize, 0);
      Destination into{.memory = fast.data()};
      uint64_t fastEnd = 0;
      const Status fastError = DecodeStreamFast(table, into, threads, shape, &fastEnd);
      if (fastError != error) return "the fast decoder gives another error";
      if (fast != output) return "the fast decoder gives other bytes";
      if (fastEnd != endBit) return "the fast decoder ends the stream at another bit";
    }
  }
  // Into a sink, in tiny segments on several threads: the same bytes each once
  // and the same error when the sink takes every piece; WriteFailed when it
  // refuses one (or the words' end, if that comes first).
  for (uint64_t refused : {~uint64_t{0}, refuse}) {
    RefusingSink gathered(table.uncompressedSize, refused);
    const bryllo::Sink sink = gathered.Sink();
    Destination pieces{.sink = &sink};
    uint64_t sunkEnd = 0;
    const Status sunk = DecodeStreamFast(table, pieces, 3, FuzzShapes[1], &sunkEnd);
    if (gathered.outside) return "the decoder handed over a piece past the output";
    if (gathered.refused != 0) {
      if (sunk != Status::WriteFailed && !(error == Status::DataIncomplete && sunk == error))
        return "a refused piece of the output was not a write failure";
    } else {
      if (sunk != error) return "the decoder into a sink gives another error";
      if (error == Status::Ok && (gathered.bytes != output || !gathered.EveryByteOnce()))
        return "the decoder into a sink gives other bytes";
      if (sunkEnd != endBit) return "the decoder into a sink ends the stream at another bit";
    }
  }
  std::vector<uint8_t> apart;
  bool streamEnded = false;
  uint64_t apartEnd = 0;
  const std::string failure = DecodeApart(table, &apart, &streamEnded, &apartEnd);
  if (!failure.empty()) return failure;
  if (streamEnded != (error == Status::DataIncomplete)) return "the two decoders disagree on the end of the words";
  if (!std::equal(apart.begin(), apart.end(), output.begin())) return "the two decoders give different bytes";
  if (!streamEnded && (apart.size() != output.size() || apartEnd != endBit))
    return "the two decoders end the stream at different bits";
  return "";
}

// Any bytes: CheckDecoders, and every restore call gives the reference's
// restore of them (CheckRestorePaths), in the pieces and with the refusal
// that the input's last bytes choose.
inline std::string CheckDecode(const uint8_t* data, size_t size) {
  // An exact copy, so that a read past the end is seen by the address sanitizer.
  const std::vector<uint8_t> block(data, data + size);
  const std::string failure = CheckDecoders(block, RefusalChosenBy(data, size));
  if (!failure.empty()) return failure;
  return CheckRestorePaths(block, PiecesChosenBy(data, size), RefusalChosenBy(data, size));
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

// ---- Members --------------------------------------------------------------------

// The check record of a container, by the format: "BryC", the restored
// size, the container's length and the hash, little-endian.
inline std::vector<uint8_t> RecordOf(uint32_t restoredSize, uint64_t containerBytes, uint64_t hash) {
  std::vector<uint8_t> record(24);
  memcpy(record.data(), "BryC", 4);
  memcpy(record.data() + 4, &restoredSize, 4);
  memcpy(record.data() + 8, &containerBytes, 8);
  memcpy(record.data() + 16, &hash, 8);
  return record;
}

// `container` as a member: the mark in its header, and the record of what
// the reference restores from it.
inline std::vector<uint8_t> MemberOf(std::vector<uint8_t> container, const Expected& restored) {
  container[10] |= 1;
  const std::vector<uint8_t> record = RecordOf(static_cast<uint32_t>(restored.bytes.size()),
                                               restored.containerBytes, HashOf(restored.bytes));
  container.insert(container.end(), record.begin(), record.end());
  return container;
}

// The changes that a round trip makes to the writer's member, one chosen
// by the input: the record's fields at 0, at their largest and one off,
// the record cut short, the mark cleared. The seeds that choose one are
// named after it.
enum RecordChange : uint8_t {
  WritersRecord,
  SizeZero, SizeLargest, SizeAbove, SizeBelow,
  LengthZero, LengthLargest, LengthAbove, LengthBelow,
  HashZero, HashLargest, HashAbove, HashBelow,
  RecordCut,       // the record's first `cut` bytes (none: the marked container alone)
  MarkCleared,     // the whole record after an unmarked header
  MarkClearedCut,  // the record's first `cut` bytes after an unmarked header
  RecordChanges
};
constexpr const char* RecordChangeNames[RecordChanges] = {
    "writers-record",
    "size-0", "size-largest", "size-one-above", "size-one-below",
    "length-0", "length-largest", "length-one-above", "length-one-below",
    "hash-0", "hash-largest", "hash-one-above", "hash-one-below",
    "record-cut", "mark-cleared", "mark-cleared-record-cut",
};

// The member with `change` made to it; its container is `containerBytes`
// long, and a record cut keeps `cut` mod 24 of its bytes.
inline std::vector<uint8_t> ChangedMember(std::vector<uint8_t> member, uint64_t containerBytes, unsigned change,
                                          uint8_t cut) {
  if (change >= SizeZero && change <= HashBelow) {
    const unsigned field = (change - SizeZero) / 4;  // the size, the length, the hash
    const size_t offset = field == 0 ? 4 : field == 1 ? 8 : 16;
    const size_t width = field == 0 ? 4 : 8;
    uint8_t* at = member.data() + containerBytes + offset;
    uint64_t value = 0;
    memcpy(&value, at, width);
    const unsigned how = (change - SizeZero) % 4;
    value = how == 0 ? 0 : how == 1 ? ~uint64_t{0} : how == 2 ? value + 1 : value - 1;
    memcpy(at, &value, width);
  }
  if (change == MarkCleared || change == MarkClearedCut) member[10] &= 0xFE;
  if (change == RecordCut || change == MarkClearedCut) member.resize(containerBytes + cut % 24);
  return member;
}

// The container with one leaf given the byte value of a leaf whose code
// has another length, both chosen by `choice`: a tree the writer never
// makes, whose end only a walk of its codes tells. Empty when every code
// has one length.
inline std::vector<uint8_t> RepeatLeafValue(const std::vector<uint8_t>& container, uint8_t choice) {
  auto table = std::make_unique<LoadedContainer>();
  if (LoadContainer(container.data(), container.size(), table.get()) != Status::Ok || table->nodeCount == 0) return {};
  // Depths from the root, parents before children.
  std::vector<unsigned> depth(table->nodeCount, 0);
  std::vector<uint32_t> walk{0}, leaves;
  for (size_t k = 0; k < walk.size(); ++k) {
    const NodeEntry& entry = table->entries[walk[k]];
    if (entry.isLeaf != 0) {
      leaves.push_back(walk[k]);
      continue;
    }
    for (const uint16_t child : {entry.child0, entry.child1}) {
      depth[table->positionOf[child]] = depth[walk[k]] + 1;
      walk.push_back(table->positionOf[child]);
    }
  }
  const size_t into = choice % leaves.size();
  for (size_t step = 1; step < leaves.size(); ++step) {
    const size_t from = (into + step) % leaves.size();
    if (depth[leaves[from]] == depth[leaves[into]]) continue;
    std::vector<uint8_t> changed = container;
    changed[HeaderBytes + EntryBytes * leaves[into] + offsetof(NodeEntry, symbol)] = table->entries[leaves[from]].symbol;
    return changed;
  }
  return {};
}

// What the last bytes of a round trip's input choose, each byte by its
// place counted from the end.
enum RoundTripChoice : size_t {
  ChoiceRefusal = 0,  // the write a sink refuses (RefusalChosenBy)
  ChoicePieces = 1,   // and the two before it: the stream's pieces (PiecesChosenBy)
  ChoiceChange = 4,   // the change to the member's record, mod RecordChanges
  ChoiceTail = 5,     // how many of the input's first bytes follow the member, mod 32
  ChoiceTree = 6,     // odd: a leaf repeats another's value, the leaf chosen by the rest
  ChoiceCut = 7,      // how many bytes a cut record keeps, mod 24
  RoundTripChoices = 8
};

// The writer's member of `input` is its container `bare` with the mark and
// the record of the input's size, the container's length and its hash.
// Then every restore call gives the reference's restore (CheckRestorePaths)
// of the member that the input's last bytes choose, followed by a few
// bytes of the input: the writer's, or one whose leaf repeats another's
// value with the record of what that restores; with a change to its record,
// of which some leave the bare container.
inline std::string CheckMembers(const std::vector<uint8_t>& input, const std::vector<uint8_t>& bare) {
  const uint8_t* data = input.data();
  const size_t size = input.size();
  bryllo::Options options;
  options.check = true;
  std::vector<uint8_t> member;
  if (bryllo::Compress(input, member, options) != Status::Ok) return "Compress with the check failed";
  std::vector<uint8_t> written = bare;
  written[10] |= 1;
  const std::vector<uint8_t> record = RecordOf(static_cast<uint32_t>(size), bare.size(), HashOf(input));
  written.insert(written.end(), record.begin(), record.end());
  if (member != written) return "Compress with the check gives another member";

  const uint8_t tree = ByteFromEnd(data, size, ChoiceTree);
  std::string what = "the writer's member";
  if (tree % 2 == 1) {
    const std::vector<uint8_t> repeated = RepeatLeafValue(bare, tree / 2);
    if (!repeated.empty()) {
      Expected restored;
      bool kept = false;
      const std::string failure = ExpectRestore(repeated, &restored, &kept);
      if (!failure.empty()) return failure;
      if (restored.status != Status::Ok || restored.containerBytes != bare.size())
        return "a leaf's value changed the end of the reference's restore";
      member = MemberOf(repeated, restored);
      what = "a member whose leaf repeats another's value";
    }
  }
  const unsigned change = ByteFromEnd(data, size, ChoiceChange) % RecordChanges;
  std::vector<uint8_t> bytes = ChangedMember(member, bare.size(), change, ByteFromEnd(data, size, ChoiceCut));
  const size_t tail = std::min<size_t>(size, ByteFromEnd(data, size, ChoiceTail) % 32);
  bytes.insert(bytes.end(), input.begin(), input.begin() + static_cast<ptrdiff_t>(tail));
  const std::string failure = CheckRestorePaths(bytes, PiecesChosenBy(data, size), RefusalChosenBy(data, size));
  return failure.empty() ? "" : failure + ", " + what + " with " + RecordChangeNames[change];
}

// Any bytes: compressed by the coder's stages and a container built in
// memory, they come back exactly, and the container ends with its last
// code's word; the library's calls give the same container and the same
// bytes back; CheckMembers; and CheckPacking.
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
  uint64_t endBit = 0;
  if (DecodeStream(table, output.data(), &endBit) != Status::Ok) return "our own words ran out";
  if (output != input) return "the restored bytes differ";
  if (HeaderBytes + uint64_t{EntryBytes} * table.nodeCount + CodeWordBytes * ((endBit + CodeWordBits - 1) / CodeWordBits) !=
      container.size())
    return "our own container does not end with its last code's word";
  std::vector<uint8_t> fast(size, 0);
  Destination into{.memory = fast.data()};
  if (DecodeStreamFast(table, into, 4, FuzzShapes[1]) != Status::Ok) return "the fast decoder ran out of words";
  if (fast != input) return "the fast decoder restored other bytes";
  const std::string failure = CheckMembers(input, container);
  if (!failure.empty()) return failure;
  return CheckPacking(input, RefusalChosenBy(data, size));
}

// ---- The stream restore's own input ----------------------------------------------
//
// An input of fuzz_stream is a plan of pieces, then the bytes restored:
//
//   byte 0          n: the plan's piece sizes, mod 16
//   byte 1          the write that the sinks refuse, from 0; 255: none
//   2n bytes        the piece sizes, 16-bit little-endian; 0 an empty piece
//   the rest        a container and what follows it
//
// An input too short for its plan has the sizes it holds and no bytes.
struct StreamInput {
  std::vector<uint16_t> pieces;
  uint64_t refuse = ~uint64_t{0};
  std::vector<uint8_t> bytes;
};

inline StreamInput ReadStreamInput(const uint8_t* data, size_t size) {
  StreamInput input;
  if (size >= 2 && data[1] != 255) input.refuse = data[1];
  const size_t plan = std::min(size, 2 + 2 * size_t{size == 0 ? 0u : data[0] % 16u});
  for (size_t at = 2; at + 2 <= plan; at += 2) input.pieces.push_back(static_cast<uint16_t>(data[at] | data[at + 1] << 8));
  input.bytes.assign(data + plan, data + size);
  return input;
}

// Any plan and bytes: every restore call gives the reference's restore
// (CheckRestorePaths), the stream restore in the plan's pieces.
inline std::string CheckStream(const uint8_t* data, size_t size) {
  const StreamInput input = ReadStreamInput(data, size);
  return CheckRestorePaths(input.bytes, input.pieces, input.refuse);
}

}  // namespace fuzz_properties
