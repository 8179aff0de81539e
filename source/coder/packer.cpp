// The bit packer: turns the input bytes into the container's stream of
// little-endian 32-bit words, each code entering from its root-side branch.
//
// PackCodes is the fast path; PackCodesBitByBit is the straightforward form,
// kept as the oracle that the fast path must match byte for byte.
#include <cstring>

#include "coder/coder.h"

namespace {
void StoreWord(uint8_t* at, uint32_t word) { memcpy(at, &word, sizeof word); }
void StoreDouble(uint8_t* at, uint64_t words) { memcpy(at, &words, sizeof words); }

struct CodeTable {
  uint64_t code[256];
  uint32_t length[256];
  uint32_t longest;  // over the byte values that occur
};

// The codes of the byte values that occur; the others keep an empty code,
// which no input byte asks for.
CodeTable LoadCodes(const uint32_t symbolIndex[256]) {
  CodeTable table{};
  for (int s = 0; s < 256; ++s) {
    const NodeRecord& leaf = NodeTable[symbolIndex[s] % NodeSlots];
    if (leaf.weight == 0) continue;
    table.code[s] = leaf.code;
    table.length[s] = leaf.codeLength;
    if (leaf.codeLength > table.longest) table.longest = leaf.codeLength;
  }
  return table;
}
}  // namespace

uint64_t PackCodesBitByBit(const uint8_t* input, uint64_t length, const uint32_t symbolIndex[256],
                           uint8_t* words) {
  uint32_t accumulator = 0;
  uint32_t bits = 0;
  uint64_t count = 0;
  for (uint64_t i = 0; i < length; ++i) {
    const NodeRecord& leaf = NodeTable[symbolIndex[input[i]]];
    uint64_t code = leaf.code;
    for (uint32_t n = 0; n < leaf.codeLength; ++n) {
      accumulator |= static_cast<uint32_t>(code & 1);
      code >>= 1;
      accumulator = (accumulator >> 1) | (accumulator << 31);  // rotate right by one
      if (++bits == 32) {
        StoreWord(words + 4 * count++, accumulator);
        accumulator = 0;
        bits = 0;
      }
    }
  }
  if (bits != 0) StoreWord(words + 4 * count++, accumulator >> (32 - bits));
  return count;
}

namespace {
// The stream is an LSB-first bit stream in bytes: stream bit k is bit k mod 8
// of byte k / 8, which is exactly bit k mod 32 of the little-endian word
// k / 32. So the fast path flushes whole bytes, leaving fewer than 8 bits
// pending, and each flush has room for 56 new bits: PerFlush codes of at most
// 56 / PerFlush bits each go in without passing bit 63.
//
// Each flush stores 8 bytes and advances by the complete bytes. The store
// reaches at most 7 bytes past the stream's last byte; the word buffer's
// headroom holds them, and every byte past the pending bits is zero.
constexpr uint32_t FlushRoom = 56;
static_assert(MaxCodeLength <= FlushRoom, "one code must always fit a flush");

template <int PerFlush>
uint8_t* PackGroups(const uint8_t* input, uint64_t length, const CodeTable& table, uint8_t* out,
                    uint64_t* accumulatorInOut, uint32_t* bitsInOut) {
  uint64_t accumulator = *accumulatorInOut;
  uint32_t bits = *bitsInOut;
  uint64_t i = 0;
  for (; i + PerFlush <= length; i += PerFlush) {
    for (int k = 0; k < PerFlush; ++k) {
      uint8_t symbol = input[i + k];
      accumulator |= table.code[symbol] << bits;
      bits += table.length[symbol];
    }
    StoreDouble(out, accumulator);
    out += bits >> 3;
    accumulator >>= bits & ~7u;  // at most 56 + 7 bits, so the shift is below 64
    bits &= 7;
  }
  for (; i < length; ++i) {
    uint8_t symbol = input[i];
    accumulator |= table.code[symbol] << bits;
    bits += table.length[symbol];
    StoreDouble(out, accumulator);
    out += bits >> 3;
    accumulator >>= bits & ~7u;
    bits &= 7;
  }
  *accumulatorInOut = accumulator;
  *bitsInOut = bits;
  return out;
}
}  // namespace

uint64_t PackCodes(const uint8_t* input, uint64_t length, const uint32_t symbolIndex[256],
                   uint8_t* words) {
  const CodeTable table = LoadCodes(symbolIndex);
  uint64_t accumulator = 0;
  uint32_t bits = 0;
  uint8_t* out = words;
  // As many codes per flush as the longest code allows.
  const uint32_t longest = table.longest == 0 ? 1 : table.longest;
  switch (FlushRoom / longest >= 8 ? 8 : FlushRoom / longest) {
    case 8: out = PackGroups<8>(input, length, table, out, &accumulator, &bits); break;
    case 7: out = PackGroups<7>(input, length, table, out, &accumulator, &bits); break;
    case 6: out = PackGroups<6>(input, length, table, out, &accumulator, &bits); break;
    case 5: out = PackGroups<5>(input, length, table, out, &accumulator, &bits); break;
    case 4: out = PackGroups<4>(input, length, table, out, &accumulator, &bits); break;
    case 3: out = PackGroups<3>(input, length, table, out, &accumulator, &bits); break;
    case 2: out = PackGroups<2>(input, length, table, out, &accumulator, &bits); break;
    default: out = PackGroups<1>(input, length, table, out, &accumulator, &bits); break;
  }
  // The pending bits and the zeros above them complete the last word.
  StoreDouble(out, accumulator);
  uint64_t streamBytes = static_cast<uint64_t>(out - words) + (bits + 7) / 8;
  return (streamBytes + 3) / 4;
}
