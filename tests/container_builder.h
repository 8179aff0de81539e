// Containers built field by field, in file order, for tests that need inputs
// the writer would never produce. Each call gives the bytes of one element;
// `+` joins them:
//
//   Header(/*size=*/2, /*nodes=*/3) + Internal(/*id=*/257, /*child0=*/98, /*child1=*/97)
//     + Leaf(/*id=*/97) + Leaf(/*id=*/98) + Word(0x00000001)
//
// Nothing is checked: a header may promise entries that do not follow.
// MalformedContainers() below is the one table of refused containers.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "library/format/container.h"
#include "library/format/format.h"

using namespace bryllo::detail;

// Test failures name a Status by its console line.
inline void PrintTo(Status error, std::ostream* out) {
  *out << bryllo::StatusText(error);
}

namespace container_builder {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

inline Bytes Raw(const std::string& text) { return Bytes(text.begin(), text.end()); }

template <typename Record>
Bytes BytesOf(const Record& record) {
  Bytes bytes(sizeof record);
  memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// header(size, nodes, reserved, magic): the 12-byte ContainerHeader.
inline Bytes Header(uint32_t size, uint16_t nodes, uint16_t reserved = 0, uint32_t magic = ContainerMagic) {
  return BytesOf(ContainerHeader{magic, size, nodes, reserved});
}

// entry(id, child0, child1, symbol, isLeaf): one 8-byte NodeEntry as given.
inline Bytes Entry(uint16_t id, uint16_t child0, uint16_t child1, uint8_t symbol, uint8_t isLeaf) {
  return BytesOf(NodeEntry{id, child0, child1, symbol, isLeaf});
}

// A leaf as the writer makes it: children 0, symbol equal to the id.
inline Bytes Leaf(uint16_t id) { return Entry(id, 0, 0, static_cast<uint8_t>(id), 1); }

// An internal entry; `symbol` has no meaning in the format.
inline Bytes Internal(uint16_t id, uint16_t child0, uint16_t child1, uint8_t symbol = 0) {
  return Entry(id, child0, child1, symbol, 0);
}

// One little-endian CodeWord; stream bit k of the word is its bit k.
inline Bytes Word(uint32_t word) { return BytesOf(word); }

// The 88-byte container of the 11 bytes "abracadabra": codes a = 0,
// b = 111, r = 110, c = 101, d = 100 in stream order, 23 bits in one word.
// `internalSymbol` goes into the meaningless symbol byte of the internal
// entries, `reserved` into the header's reserved bytes.
inline Bytes Abracadabra(uint8_t internalSymbol = 0, uint16_t reserved = 0) {
  return Header(/*size=*/11, /*nodes=*/9, reserved)
         + Internal(/*id=*/260, /*child0=*/'a', /*child1=*/259, internalSymbol)
         + Internal(/*id=*/259, /*child0=*/257, /*child1=*/258, internalSymbol)
         + Leaf('a')
         + Internal(/*id=*/258, /*child0=*/'r', /*child1=*/'b', internalSymbol)
         + Internal(/*id=*/257, /*child0=*/'d', /*child1=*/'c', internalSymbol)
         + Leaf('b') + Leaf('r') + Leaf('c') + Leaf('d')
         + Word(0x001F153E);
}

// The entries of a three-leaf tree: a = 0, b = 10, c = 11 in stream order.
inline Bytes ThreeLeafTree() {
  return Internal(/*id=*/257, /*child0=*/'a', /*child1=*/258)
         + Internal(/*id=*/258, /*child0=*/'b', /*child1=*/'c')
         + Leaf('a') + Leaf('b') + Leaf('c');
}

// The first `length` bytes of `bytes`.
inline Bytes Prefix(const Bytes& bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + length); }

// ---- Malformed containers ------------------------------------------------------
//
// Every malformed container the tests know, with the status a restore gives
// it, in the order a restore checks. Every layer that restores runs all of
// them: the reader and the reference decoder, the library's one-shot call,
// the restore from a stream, `bryllo -d` and bry, each with its own words
// for the status.
struct MalformedContainer {
  const char* name;
  Bytes container;
  Status expected;
};

inline std::vector<MalformedContainer> MalformedContainers() {
  const Bytes twoLeaves = Internal(/*id=*/257, /*child0=*/'a', /*child1=*/'b') + Leaf('a') + Leaf('b');
  return {
      {"no bytes", Bytes{}, Status::SignatureIncorrect},
      {"two bytes of the magic", Raw("Mk"), Status::SignatureIncorrect},
      {"three bytes of the magic", Raw("MkV"), Status::SignatureIncorrect},
      {"a ZIP file's signature", Raw("PK\x03\x04"), Status::SignatureIncorrect},
      {"a text file", Raw("plain text, not a container"), Status::SignatureIncorrect},
      {"another magic", Header(/*size=*/0, /*nodes=*/0, /*reserved=*/0, /*magic=*/0x62566B4D), Status::SignatureIncorrect},
      {"the magic in big-endian order", Header(/*size=*/0, /*nodes=*/0, /*reserved=*/0, /*magic=*/0x4D6B5661),
       Status::SignatureIncorrect},

      {"the magic alone", Raw("MkVa"), Status::HeaderIncomplete},
      {"a header one byte short", Prefix(Header(/*size=*/0, /*nodes=*/0), 11), Status::HeaderIncomplete},

      {"512 nodes", Header(/*size=*/1, /*nodes=*/512), Status::TooManyNodes},
      {"65535 nodes", Header(/*size=*/1, /*nodes=*/0xFFFF), Status::TooManyNodes},

      {"an entry one byte short", Header(/*size=*/4, /*nodes=*/1) + Prefix(Leaf('a'), 7), Status::EntriesIncomplete},
      {"three bytes of the one entry", Header(/*size=*/4, /*nodes=*/1) + Raw("abc"), Status::EntriesIncomplete},
      {"one of three entries", Header(/*size=*/2, /*nodes=*/3) + Leaf('a'), Status::EntriesIncomplete},
      {"one of nine entries", Header(/*size=*/11, /*nodes=*/9) + Leaf('a'), Status::EntriesIncomplete},
      {"eight of nine entries", Prefix(Abracadabra(), HeaderBytes + 8 * EntryBytes), Status::EntriesIncomplete},

      {"bytes to decode and no entry", Header(/*size=*/1, /*nodes=*/0) + Word(0), Status::TreeMissing},
      {"bytes to decode, no entry and no word", Header(/*size=*/5, /*nodes=*/0), Status::TreeMissing},

      {"a leaf id of 512", Header(/*size=*/1, /*nodes=*/1) + Leaf(512), Status::NodeIdOutOfRange},
      {"a leaf id of 600", Header(/*size=*/1, /*nodes=*/1) + Leaf(600), Status::NodeIdOutOfRange},
      {"an id of 65535 after good entries",
       Header(/*size=*/2, /*nodes=*/3) + Internal(/*id=*/257, /*child0=*/'a', /*child1=*/'b') + Leaf('a')
           + Entry(/*id=*/0xFFFF, /*child0=*/0, /*child1=*/0, /*symbol=*/'b', /*isLeaf=*/1),
       Status::NodeIdOutOfRange},

      // The root names b, which no entry has, but the repeated id comes first.
      {"a leaf id twice", Header(/*size=*/2, /*nodes=*/3) + Internal(/*id=*/257, /*child0=*/'a', /*child1=*/'b')
                              + Leaf('a') + Leaf('a'),
       Status::NodeIdRepeated},
      {"a leaf id twice, named twice", Header(/*size=*/2, /*nodes=*/3) + Internal(/*id=*/257, /*child0=*/'a', /*child1=*/'a')
                                           + Leaf('a') + Leaf('a'),
       Status::NodeIdRepeated},
      {"an internal id twice", Header(/*size=*/3, /*nodes=*/5) + Internal(/*id=*/257, /*child0=*/'a', /*child1=*/258)
                                   + Internal(/*id=*/257, /*child0=*/'b', /*child1=*/'c') + Leaf('a') + Leaf('b') + Leaf('c'),
       Status::NodeIdRepeated},

      {"a child id that no entry has", Header(/*size=*/2, /*nodes=*/3) + Internal(/*id=*/257, /*child0=*/'a', /*child1=*/'c')
                                           + Leaf('a') + Leaf('b'),
       Status::UnknownChildNode},
      {"a child id far from every entry's", Header(/*size=*/2, /*nodes=*/3)
                                                + Internal(/*id=*/257, /*child0=*/'a', /*child1=*/'z') + Leaf('a') + Leaf('b'),
       Status::UnknownChildNode},
      {"a child id of 65535", Header(/*size=*/2, /*nodes=*/3) + Internal(/*id=*/257, /*child0=*/0xFFFF, /*child1=*/'b')
                                  + Leaf('a') + Leaf('b'),
       Status::UnknownChildNode},

      {"the root as a child", Header(/*size=*/1, /*nodes=*/2) + Internal(/*id=*/257, /*child0=*/257, /*child1=*/'a') + Leaf('a'),
       Status::TreeMalformed},
      {"the root as a child, a leaf out of reach", Header(/*size=*/2, /*nodes=*/3)
                                                       + Internal(/*id=*/257, /*child0=*/'a', /*child1=*/257) + Leaf('a') + Leaf('b'),
       Status::TreeMalformed},
      {"a lone internal root naming itself", Header(/*size=*/1, /*nodes=*/1) + Internal(/*id=*/257, /*child0=*/257, /*child1=*/257),
       Status::TreeMalformed},
      {"one child on both branches", Header(/*size=*/1, /*nodes=*/2) + Internal(/*id=*/257, /*child0=*/'a', /*child1=*/'a') + Leaf('a'),
       Status::TreeMalformed},
      {"a shared child among five entries", Header(/*size=*/2, /*nodes=*/5) + Internal(/*id=*/257, /*child0=*/258, /*child1=*/259)
                                                + Internal(/*id=*/258, /*child0=*/'a', /*child1=*/'b')
                                                + Internal(/*id=*/259, /*child0=*/'b', /*child1=*/'a') + Leaf('a') + Leaf('b'),
       Status::TreeMalformed},
      {"an entry that nothing names", Header(/*size=*/2, /*nodes=*/4) + twoLeaves + Leaf('c'), Status::TreeMalformed},
      // Every entry but the root has exactly one parent, yet 258 and 259 name
      // each other and hang off nothing.
      {"a cycle cut off from the root", Header(/*size=*/2, /*nodes=*/7) + twoLeaves
                                            + Internal(/*id=*/258, /*child0=*/259, /*child1=*/'c')
                                            + Internal(/*id=*/259, /*child0=*/258, /*child1=*/'d') + Leaf('c') + Leaf('d'),
       Status::TreeMalformed},
      // Entry 1 has three parents, and the walk that reaches it twice from
      // the root makes up for the loop of 258, which the root never reaches:
      // only the parent count of entry 1 tells this from a tree.
      {"two parents balanced by an unreachable loop", Header(/*size=*/1, /*nodes=*/3)
                                                          + Internal(/*id=*/257, /*child0=*/'a', /*child1=*/'a') + Leaf('a')
                                                          + Internal(/*id=*/258, /*child0=*/258, /*child1=*/'a'),
       Status::TreeMalformed},

      // Refused by the count of words, before any output is taken.
      {"no word under an internal root", Header(/*size=*/1, /*nodes=*/5) + ThreeLeafTree(), Status::DataIncomplete},
      {"the worked example without its word", Prefix(Abracadabra(), HeaderBytes + 9 * EntryBytes), Status::DataIncomplete},
      {"more bytes than the words have bits", Header(/*size=*/33, /*nodes=*/5) + ThreeLeafTree() + Word(0),
       Status::DataIncomplete},
      {"more bytes than the words have bits, two leaves", Header(/*size=*/33, /*nodes=*/3) + twoLeaves + Word(0),
       Status::DataIncomplete},
      {"4 GiB less one under an internal root", Header(/*size=*/0xFFFFFFFF, /*nodes=*/5) + ThreeLeafTree() + Word(0),
       Status::DataIncomplete},
      // Refused by the decoder at the missing word: sixteen c's (11) fill the
      // word, and the seventeenth needs the word after it.
      {"one code more than the last word holds", Header(/*size=*/17, /*nodes=*/5) + ThreeLeafTree() + Word(0xFFFFFFFF),
       Status::DataIncomplete},
      {"a needed bit in three trailing bytes",
       Header(/*size=*/17, /*nodes=*/5) + ThreeLeafTree() + Word(0xFFFFFFFF) + Raw("\xff\xff\xff"), Status::DataIncomplete},
  };
}

}  // namespace container_builder
