// The bit packer: turns the input bytes into the container's stream of
// little-endian 32-bit words, each code entering from its root-side branch.
//
// PackCodes is the fast path; PackCodesBitByBit is the straightforward form,
// kept as the oracle that the fast path must match byte for byte.
#include <cstring>

#include "coder/coder.h"
#include "platform/platform.h"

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
// Packs with as many codes per flush as the longest code allows.
uint8_t* PackAll(const uint8_t* input, uint64_t length, const CodeTable& table, uint8_t* out,
                 uint64_t* accumulator, uint32_t* bits) {
  const uint32_t longest = table.longest == 0 ? 1 : table.longest;
  switch (FlushRoom / longest >= 8 ? 8 : FlushRoom / longest) {
    case 8: return PackGroups<8>(input, length, table, out, accumulator, bits);
    case 7: return PackGroups<7>(input, length, table, out, accumulator, bits);
    case 6: return PackGroups<6>(input, length, table, out, accumulator, bits);
    case 5: return PackGroups<5>(input, length, table, out, accumulator, bits);
    case 4: return PackGroups<4>(input, length, table, out, accumulator, bits);
    case 3: return PackGroups<3>(input, length, table, out, accumulator, bits);
    case 2: return PackGroups<2>(input, length, table, out, accumulator, bits);
    default: return PackGroups<1>(input, length, table, out, accumulator, bits);
  }
}
}  // namespace

uint64_t PackCodes(const uint8_t* input, uint64_t length, const uint32_t symbolIndex[256],
                   uint8_t* words) {
  const CodeTable table = LoadCodes(symbolIndex);
  uint64_t accumulator = 0;
  uint32_t bits = 0;
  uint8_t* out = words;
  out = PackAll(input, length, table, out, &accumulator, &bits);
  // The pending bits and the zeros above them complete the last word.
  StoreDouble(out, accumulator);
  uint64_t streamBytes = static_cast<uint64_t>(out - words) + (bits + 7) / 8;
  return (streamBytes + 3) / 4;
}

// ---- Several threads ----------------------------------------------------------

namespace {
// Each chunk ends with this many codes packed into a private buffer, so the
// chunk's stores into the shared word buffer stop at least 8 bytes before
// its last byte: every code has at least one bit, so the tail holds at least
// 64 bits, and a store reaches 8 bytes past the current byte.
constexpr uint64_t TailCodes = 64;
// A chunk also needs codes enough to complete its shared first byte before
// the tail begins.
constexpr uint64_t MinChunkCodes = 2 * TailCodes;
constexpr size_t TailBufferBytes = (TailCodes * MaxCodeLength + 7) / 8 + 16;
static_assert(TailBufferBytes >= (TailCodes * MaxCodeLength + 7 + 7) / 8 + 8);

struct PackJob {
  const uint8_t* input;
  const ChunkCounts* chunks;
  const CodeTable* table;
  uint8_t* words;
  uint64_t startBit[MaxThreads + 1];
  uint8_t headByte[MaxThreads];  // the chunk's bits of its first byte, zeros below
  uint8_t tailByte[MaxThreads];  // the chunk's bits of the byte it shares with the next
};

// Packs chunk k into its own bytes of the word buffer: from the byte after
// its first (which it may share with chunk k-1) to the byte before the one
// it may share with chunk k+1. Those two bytes go to headByte and tailByte.
void PackChunk(void* context, int k) {
  auto* job = static_cast<PackJob*>(context);
  const CodeTable& table = *job->table;
  const uint8_t* input = job->input + job->chunks->begin[k];
  const uint64_t length = job->chunks->begin[k + 1] - job->chunks->begin[k];
  const uint64_t startBit = job->startBit[k];
  const uint64_t endBit = job->startBit[k + 1];
  const bool last = k + 1 == job->chunks->chunks;

  // Head: codes until the first byte is complete; it is kept aside.
  uint64_t accumulator = 0;
  uint32_t bits = startBit & 7;
  uint64_t i = 0;
  while (bits < 8) {
    accumulator |= table.code[input[i]] << bits;
    bits += table.length[input[i]];
    ++i;
  }
  job->headByte[k] = static_cast<uint8_t>(accumulator);
  accumulator >>= 8;
  bits -= 8;
  uint8_t* out = job->words + (startBit >> 3) + 1;
  StoreDouble(out, accumulator);
  out += bits >> 3;
  accumulator >>= bits & ~7u;
  bits &= 7;

  // Body: straight into the chunk's own bytes.
  const uint64_t bodyEnd = length - TailCodes;
  out = PackAll(input + i, bodyEnd - i, table, out, &accumulator, &bits);

  // Tail: into a private buffer, then copied up to the shared last byte.
  uint8_t tail[TailBufferBytes];
  uint8_t* tailOut = PackGroups<1>(input + bodyEnd, TailCodes, table, tail, &accumulator, &bits);
  const size_t complete = static_cast<size_t>(tailOut - tail);
  memcpy(out, tail, complete);
  out += complete;
  const uint8_t pending = static_cast<uint8_t>(accumulator);
  if (last) {
    // The final partial byte and zeros up to the end of the last word.
    uint8_t* wordEnd = job->words + (endBit + 31) / 32 * 4;
    if (bits != 0) *out++ = pending;
    while (out < wordEnd) *out++ = 0;
    job->tailByte[k] = 0;
  } else {
    job->tailByte[k] = bits != 0 ? pending : 0;
  }
}
}  // namespace

uint64_t PackCodesInChunks(const uint8_t* input, const ChunkCounts& chunks, const uint32_t symbolIndex[256],
                           uint8_t* words) {
  const uint64_t length = chunks.begin[chunks.chunks];
  const CodeTable table = LoadCodes(symbolIndex);
  PackJob job;
  job.input = input;
  job.chunks = &chunks;
  job.table = &table;
  job.words = words;
  // Every chunk's first bit is the sum of the code bits of the chunks before.
  job.startBit[0] = 0;
  bool chunksLargeEnough = table.longest > 0;
  for (int k = 0; k < chunks.chunks; ++k) {
    uint64_t chunkBits = 0;
    for (int s = 0; s < 256; ++s) chunkBits += uint64_t{chunks.counts[k][s]} * table.length[s];
    job.startBit[k + 1] = job.startBit[k] + chunkBits;
    if (chunks.begin[k + 1] - chunks.begin[k] < MinChunkCodes) chunksLargeEnough = false;
  }
  // One value or an empty input has no bits; tiny chunks cannot be split.
  if (chunks.chunks == 1 || !chunksLargeEnough) return PackCodes(input, length, symbolIndex, words);

  OsRunParallel(chunks.chunks, PackChunk, &job);
  words[0] = job.headByte[0];
  for (int k = 1; k < chunks.chunks; ++k) words[job.startBit[k] >> 3] = job.headByte[k] | job.tailByte[k - 1];
  return (job.startBit[chunks.chunks] + 31) / 32;
}
