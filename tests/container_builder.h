// Containers built field by field, in file order, for tests that need inputs
// the writer would never produce. Each call gives the bytes of one element;
// `+` joins them:
//
//   Header(/*size=*/2, /*nodes=*/3) + Internal(/*id=*/257, /*child0=*/98, /*child1=*/97)
//     + Leaf(/*id=*/97) + Leaf(/*id=*/98) + Word(0x00000001)
//
// Nothing is checked: a header may promise entries that do not follow.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "library/container/container.h"
#include "library/container/format.h"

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

}  // namespace container_builder
