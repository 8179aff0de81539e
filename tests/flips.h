// Single flipped bits of checked files, for the flip tests of the library
// and of bry: files of checked members with where each member's parts lie,
// what the format makes of each of their bits, and the flips a test makes.
//
// A flip of a bit with a meaning must be refused; a flip of one without
// must restore, and exactly the original bytes. The bits without a
// meaning, member by member:
//   - the header's reserved bits but the mark, which are not read; and the
//     mark itself: cleared, it leaves the record, which is verified all the
//     same, so the member restores exactly;
//   - a leaf's children and the upper bits of its isLeaf (tested against
//     zero), an internal entry's symbol;
//   - an internal root's id, where the flip leaves it an internal node's id
//     (257 to 511) that no other entry has: no entry names the root;
//   - the unused bits of the last word, after the last code.
// A root's id that the flip takes out of its kind's range (a leaf's is its
// byte value, an internal node's 257 and up) but below 512 and to no other
// entry's is one the format rules out and the tree does not need: a reader
// may refuse it or restore the member exactly, never restore other bytes.
// Every other bit is refused: a changed header, child or id breaks the tree
// or moves where the container ends, a changed code or symbol changes the
// bytes and so the hash, and a changed record no longer matches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"
#include "container_builder.h"
#include "decoder_inputs.h"
#include "library/decode/decoders.h"
#include "library/format/container.h"
#include "library/format/format.h"

namespace flip_support {

using Bytes = std::vector<uint8_t>;

// ---- Inputs ------------------------------------------------------------------------

inline std::vector<double> FibonacciWeights(int values) {
  std::vector<double> weights = {1, 1};
  while (static_cast<int>(weights.size()) < values) weights.push_back(weights.end()[-1] + weights.end()[-2]);
  return weights;
}

// 16,000 bytes of 14 values weighted 1, 1, 2, 3, 5, ...: codes of 1 to 13
// bits, some longer than one lookup of the fast decoder's table, and a
// stream of some 30,000 bits, dozens of chunks of a small decoder shape.
inline Bytes DeepTreeInput() { return testing_support::Drawn(16000, 41, FibonacciWeights(14)); }

// 6,000 bytes of 4 values, codes of 1 to 3 bits: a tree of 7 entries, small
// enough that a test can run each of its bits through processes.
inline Bytes SmallTreeInput() { return testing_support::Drawn(6000, 42, {8, 4, 2, 1}); }

// Members of every kind joined: words, a leaf root (one byte value, no
// word), an empty input (no entry, no word) and words again, so that each
// kind meets another at a joint; a file of them ends with padding.
inline std::vector<Bytes> JoinedInputs() {
  return {testing_support::Drawn(3000, 43, {4, 2, 1, 1}), Bytes(1000, 'x'), Bytes{},
          testing_support::Drawn(2500, 44, testing_support::Geometric(5, 0.6))};
}
// Zero bytes after the last member: a size that grows into them finds no
// record after its words, and nothing but padding after that.
constexpr uint64_t JoinedPadding = 4096;

// 1,250,000 bytes of 200 values evenly: codes of 7 and 8 bits, over 1 MiB
// of words, so the usual decoder shape cuts them into several chunks and
// the stream restore on one thread into more than one window.
inline Bytes LongInput() { return testing_support::Drawn(1250000, 45, std::vector<double>(200, 1.0)); }

// ---- Members --------------------------------------------------------------------

// One checked member of a file, as the writer laid it out.
struct Member {
  uint64_t at = 0;        // its first byte in the file
  uint64_t wordsAt = 0;   // where its tree entries end and its words begin
  uint64_t recordAt = 0;  // where its container ends and its record begins
  uint64_t end = 0;       // after its record
  uint64_t endBit = 0;    // the stream bit after its last code
  uint64_t restoredAt = 0;  // where its bytes begin among the restored ones
  uint64_t restoredSize = 0;
  std::vector<NodeEntry> entries;
};

struct CheckedFile {
  Bytes bytes;     // the members joined, then the padding
  Bytes restored;  // their inputs joined
  std::vector<Member> members;
  uint64_t paddingAt = 0;  // where the last member ends: zero bytes from here on
};

// The members of `inputs`, each compressed with the check, one after
// another, and `padding` zero bytes after the last, as tape and block
// devices add them.
inline CheckedFile Checked(const std::vector<Bytes>& inputs, uint64_t padding = 0) {
  CheckedFile file;
  bryllo::Options check;
  check.check = true;
  for (const Bytes& input : inputs) {
    Bytes member;
    if (bryllo::Compress(input, member, check) != bryllo::Status::Ok) return {};
    LoadedContainer table;
    if (LoadContainer(member.data(), member.size(), &table) != bryllo::Status::Ok) return {};
    Bytes decoded(input.size());
    Member parts;
    if (input.empty() || table.entries[0].isLeaf != 0) {
      parts.endBit = 0;  // no code has a bit
    } else if (DecodeStream(table, decoded.data(), &parts.endBit) != bryllo::Status::Ok) {
      return {};
    }
    parts.at = file.bytes.size();
    parts.restoredAt = file.restored.size();
    parts.restoredSize = input.size();
    parts.wordsAt = parts.at + HeaderBytes + uint64_t{EntryBytes} * table.nodeCount;
    parts.recordAt = parts.at + member.size() - bryllo::CheckRecordBytes;
    parts.end = parts.at + member.size();
    parts.entries.assign(table.entries, table.entries + table.nodeCount);
    file.members.push_back(parts);
    file.bytes.insert(file.bytes.end(), member.begin(), member.end());
    file.restored.insert(file.restored.end(), input.begin(), input.end());
  }
  file.paddingAt = file.bytes.size();
  file.bytes.resize(file.bytes.size() + padding, 0);
  return file;
}

inline const Member& MemberOf(const CheckedFile& file, uint64_t byte) {
  for (const Member& member : file.members)
    if (byte < member.end) return member;
  return file.members.back();
}

// What a file with one bit flipped must give (above).
enum class Expected { Refused, Restored, Either };

// What the file with `bit` flipped must give; any flip in the padding is
// refused, as a byte that is not zero there is trailing garbage.
inline Expected ExpectedOf(const CheckedFile& file, uint64_t bit) {
  if (bit / 8 >= file.paddingAt) return Expected::Refused;
  const Member& member = MemberOf(file, bit / 8);
  const uint64_t byte = bit / 8 - member.at;
  const unsigned bitInByte = bit % 8;
  const auto when = [](bool restored) { return restored ? Expected::Restored : Expected::Refused; };
  if (byte < HeaderBytes)
    return when(byte == offsetof(ContainerHeader, reserved) || byte == offsetof(ContainerHeader, reserved) + 1);
  if (member.at + byte < member.wordsAt) {
    const uint64_t k = (byte - HeaderBytes) / EntryBytes, field = (byte - HeaderBytes) % EntryBytes;
    const NodeEntry& entry = member.entries[k];
    if (k == 0 && field < offsetof(NodeEntry, child0)) {
      const unsigned id = entry.id ^ (1u << (8 * field + bitInByte));
      const bool taken = std::any_of(member.entries.begin(), member.entries.end(),
                                     [&](const NodeEntry& other) { return other.id == id; });
      if (id >= IdLimit || taken) return Expected::Refused;
      return entry.isLeaf == 0 && id >= FirstInternalId ? Expected::Restored : Expected::Either;
    }
    if (entry.isLeaf != 0)
      return when((field >= offsetof(NodeEntry, child0) && field < offsetof(NodeEntry, symbol)) ||
                  (field == offsetof(NodeEntry, isLeaf) && bitInByte != 0));
    return when(field == offsetof(NodeEntry, symbol));
  }
  if (member.at + byte < member.recordAt)
    return when(8 * (member.at + byte - member.wordsAt) + bitInByte >= member.endBit);
  return Expected::Refused;
}

// `wanted` bits of [first, first + count), one from each of as many equal
// stretches at a place drawn from `random`; every bit when wanted >= count.
inline void Spread(uint64_t first, uint64_t count, uint64_t wanted, std::mt19937_64& random,
                   std::vector<uint64_t>* flips) {
  if (wanted >= count) {
    for (uint64_t k = 0; k < count; ++k) flips->push_back(first + k);
    return;
  }
  for (uint64_t k = 0; k < wanted; ++k) {
    const uint64_t begin = count * k / wanted, end = count * (k + 1) / wanted;
    flips->push_back(first + begin + random() % (end - begin));
  }
}

constexpr uint64_t EveryBit = UINT64_MAX;

// How many bits of each part of each member a test flips: every bit of the
// header (but a leaf root's, below) and of the last word always.
struct Sample {
  uint64_t treeBits = EveryBit;
  uint64_t wordBits = 0;  // of the words before the last
  uint64_t recordBits = EveryBit;
};

// The flips of `file` that `sample` asks for, in file order, the same on
// every run; and every bit of the padding's first and last byte.
inline std::vector<uint64_t> Flips(const CheckedFile& file, const Sample& sample, uint32_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint64_t> flips;
  for (const Member& member : file.members) {
    const uint64_t lastWordAt = std::max(member.wordsAt, member.recordAt - std::min<uint64_t>(member.recordAt, 4));
    // Format note: a leaf root restores any size without a word, so a flip
    // that raises its size makes a restore write that many bytes before the
    // record refuses them, up to 4 GiB; the flips of its size that would
    // pass a MiB are left out, for the tests' time and memory.
    const bool leafRoot = !member.entries.empty() && member.entries[0].isLeaf != 0;
    const uint64_t sizeAt = 8 * (member.at + offsetof(ContainerHeader, uncompressedSize));
    for (uint64_t bit = 8 * member.at; bit < 8 * (member.at + HeaderBytes); ++bit) {
      const bool sizeBit = bit >= sizeAt && bit < sizeAt + 32;
      if (leafRoot && sizeBit && (member.restoredSize ^ (uint64_t{1} << (bit - sizeAt))) > (uint64_t{1} << 20))
        continue;
      flips.push_back(bit);
    }
    Spread(8 * (member.at + HeaderBytes), 8 * (member.wordsAt - member.at - HeaderBytes), sample.treeBits, random,
           &flips);
    Spread(8 * member.wordsAt, 8 * (lastWordAt - member.wordsAt), sample.wordBits, random, &flips);
    Spread(8 * lastWordAt, 8 * (member.recordAt - lastWordAt), EveryBit, random, &flips);
    Spread(8 * member.recordAt, 8 * bryllo::CheckRecordBytes, sample.recordBits, random, &flips);
  }
  if (file.bytes.size() > file.paddingAt) {
    for (uint64_t bit = 8 * file.paddingAt; bit < 8 * file.paddingAt + 8; ++bit) flips.push_back(bit);
    for (uint64_t bit = 8 * std::max(file.paddingAt + 1, file.bytes.size() - 1); bit < 8 * file.bytes.size(); ++bit)
      flips.push_back(bit);
  }
  return flips;
}

inline Bytes Flipped(Bytes bytes, uint64_t bit) {
  bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  return bytes;
}

// Where a flip lies, for a failure's message.
inline std::string Where(const CheckedFile& file, uint64_t bit) {
  if (bit / 8 >= file.paddingAt)
    return "byte " + std::to_string(bit / 8) + " bit " + std::to_string(bit % 8) + " (padding byte " +
           std::to_string(bit / 8 - file.paddingAt) + ")";
  const Member& member = MemberOf(file, bit / 8);
  const uint64_t byte = bit / 8;
  const char* part = byte < member.at + HeaderBytes ? "header"
                     : byte < member.wordsAt        ? "tree entries"
                     : byte < member.recordAt       ? "words"
                                                    : "record";
  return "byte " + std::to_string(byte) + " bit " + std::to_string(bit % 8) + " (member " +
         std::to_string(&member - file.members.data() + 1) + ", " + part + " byte " +
         std::to_string(byte - member.at) + ")";
}

}  // namespace flip_support
