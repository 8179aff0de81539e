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

uint64_t PackCodes(const uint8_t* input, uint64_t length, const uint32_t symbolIndex[256],
                   uint8_t* words) {
  const CodeTable table = LoadCodes(symbolIndex);
  // The accumulator holds `bits` < 32 pending stream bits in its low end.
  uint64_t accumulator = 0;
  uint32_t bits = 0;
  uint8_t* out = words;
  uint64_t i = 0;
  if (table.longest <= 16) {
    // Two codes of at most 16 bits join fewer than 32 pending bits without
    // passing bit 63. The 8-byte store may run 4 bytes past the words due so
    // far; those bytes are rewritten by the next store or lie past the last
    // word, inside the buffer's headroom.
    for (; i + 2 <= length; i += 2) {
      uint8_t a = input[i], b = input[i + 1];
      accumulator |= table.code[a] << bits;
      bits += table.length[a];
      accumulator |= table.code[b] << bits;
      bits += table.length[b];
      StoreDouble(out, accumulator);
      uint32_t full = bits >> 5;  // 0 or 1 complete words
      out += 4 * full;
      accumulator = full ? accumulator >> 32 : accumulator;
      bits &= 31;
    }
  }
  if (table.longest <= 32) {
    for (; i < length; ++i) {
      uint8_t a = input[i];
      accumulator |= table.code[a] << bits;
      bits += table.length[a];
      if (bits >= 32) {
        StoreWord(out, static_cast<uint32_t>(accumulator));
        out += 4;
        accumulator >>= 32;
        bits -= 32;
      }
    }
  } else {
    // Codes longer than 32 bits (only from huge, steeply skewed inputs) go in
    // two halves so no shift passes bit 63.
    for (; i < length; ++i) {
      uint8_t a = input[i];
      uint64_t code = table.code[a];
      uint32_t remaining = table.length[a];
      while (remaining > 0) {
        uint32_t take = remaining > 32 ? 32 : remaining;
        uint64_t part = code & ((uint64_t{1} << take) - 1);
        code >>= take;
        remaining -= take;
        accumulator |= part << bits;
        bits += take;
        if (bits >= 32) {
          StoreWord(out, static_cast<uint32_t>(accumulator));
          out += 4;
          accumulator >>= 32;
          bits -= 32;
        }
      }
    }
  }
  if (bits != 0) {
    StoreWord(out, static_cast<uint32_t>(accumulator));
    out += 4;
  }
  return static_cast<uint64_t>(out - words) / 4;
}
