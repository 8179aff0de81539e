// The reference decoder: one walk of the tree per byte, one bit per step,
// with no table and no lookahead, so that its bytes and errors are the
// format's own and every faster decoder is tested against it.
#include <cstring>

#include "library/decode/decoders.h"

namespace bryllo::detail {

namespace {

// The bit reader of the reference decoder: the word being taken apart, how
// many of its bits are taken, and the index of the next word. A word is
// fetched only when one of its bits is needed, so a stream that fills its
// last word exactly never asks for the word after it. Only whole words count:
// one to three bytes after the last word can hold no needed bit.
struct BitReader {
  const uint8_t* words;
  uint64_t wordCount;
  uint64_t nextWord = 0;
  CodeWord current = 0;
  unsigned taken = CodeWordBits;  // no word fetched yet

  // The next stream bit, or false when it lies past the last whole word.
  bool TakeBit(unsigned* bit) {
    if (taken == CodeWordBits) {
      if (nextWord == wordCount) return false;
      memcpy(&current, words + CodeWordBytes * nextWord, sizeof current);  // little-endian, as the file
      ++nextWord;
      taken = 0;
    }
    *bit = (current >> taken) & 1u;
    ++taken;
    return true;
  }
};

}  // namespace

Status DecodeStream(const LoadedContainer& table, uint8_t* output, uint64_t* endBit) {
  const uint32_t size = table.uncompressedSize;
  if (endBit != nullptr) *endBit = 0;
  if (size == 0) return Status::Ok;
  const NodeEntry& root = table.entries[0];
  // Format note: a leaf as root (an input of a single byte value) has codes
  // of no bits; the stream is empty and no word is fetched.
  if (root.isLeaf != 0) {
    memset(output, root.symbol, size);
    return Status::Ok;
  }
  BitReader reader{table.words, table.wordBytes / CodeWordBytes};
  for (uint32_t i = 0; i < size; ++i) {
    const NodeEntry* entry = &root;
    while (entry->isLeaf == 0) {
      unsigned bit;
      if (!reader.TakeBit(&bit)) return Status::DataIncomplete;
      entry = &table.entries[table.positionOf[bit ? entry->child1 : entry->child0]];
    }
    // Format note: only a leaf's symbol is output; an internal entry's symbol
    // has no meaning and is never read.
    output[i] = entry->symbol;
  }
  if (endBit != nullptr && reader.nextWord != 0) *endBit = CodeWordBits * (reader.nextWord - 1) + reader.taken;
  return Status::Ok;
}

}  // namespace bryllo::detail
