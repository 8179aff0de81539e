// The packer for a sink that takes its pieces only in order (standard
// output): blocks of the input packed on several threads, each into a buffer
// of its own, and handed over one after another by whichever thread finds
// the next one packed.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "library/encode/coder.h"
#include "library/encode/packing.h"
#include "library/sink.h"
#include "platform/workers.h"

namespace bryllo::detail {

// ---- In order -------------------------------------------------------------------
//
// A block can be packed only from its first stream bit, and only that bit's
// place in its byte matters to the packing: the byte offsets follow from
// the pieces handed over before. So a pass over the code lengths, one
// thread per share of the input, gives every step's bits; the steps are
// grouped into blocks, and then the threads take the blocks in order, each
// into buffer `block mod buffers`, free once the block `buffers` before has gone
// over. A block's first byte is shared with the block before when its first
// bit is not on a byte boundary: the block packs it with zeros below its
// own bits, and the writing role ors in the earlier block's last bits (the
// carry) before it hands the piece over. Whoever finds the next block
// packed takes the writing role, one thread at a time, so the pieces go out
// in order while the others pack on.

namespace {

// The bits of `length` input bytes: the sum of their code lengths, two
// bytes a lookup where the pair table is there.
uint64_t CodeBits(const CodeTable& table, const uint8_t* input, uint64_t length) {
  uint64_t sums[4] = {0, 0, 0, 0};
  uint64_t i = 0;
  if (table.pairLengths != nullptr) {
    for (; i + 8 <= length; i += 8)
      for (int k = 0; k < 4; ++k) {
        uint16_t two;
        memcpy(&two, input + i + 2 * k, sizeof two);
        sums[k] += table.pairLengths[two];
      }
  }
  for (; i + 4 <= length; i += 4)
    for (int k = 0; k < 4; ++k) sums[k] += table.length[input[i + k]];
  for (; i < length; ++i) sums[0] += table.length[input[i]];
  return sums[0] + sums[1] + sums[2] + sums[3];
}

struct BlockBuffer {
  std::atomic<uint64_t> packed{0};  // the block's number + 1 once it is packed here
  uint64_t complete;                // the bytes its codes complete, from its first byte
  uint8_t pending;                  // its bits past them, at their places in the next byte
};

struct OrderedJob {
  const CodeTable* table;
  const uint8_t* input;
  uint64_t length;
  uint64_t stepBytes;
  uint64_t steps;
  std::vector<uint64_t> stepBits;   // per step; then per step, the bits before it
  std::vector<uint64_t> blockStep;  // the first step of each block, and `steps` last
  uint64_t blocks;
  uint64_t totalBits;
  const uint8_t* head;
  uint64_t headBytes;
  Destination* container;  // a sink's: a refusal there ends the packing
  int threads;
  int buffers;
  uint64_t bufferBytes;  // room for the head in front, a block's bytes, the last word's padding and a store
  std::unique_ptr<uint8_t[]> storage;
  std::unique_ptr<BlockBuffer[]> buffer;
  std::atomic<uint64_t> nextBlock{0};
  std::atomic<bool> writing{false};  // held by the one thread that hands pieces over
  // Blocks handed over; advanced only with the writing role, under `lock`
  // for the threads that wait for a buffer.
  std::atomic<uint64_t> written{0};
  std::mutex lock;
  std::condition_variable advanced;
  uint64_t offset = 0;  // the next piece's offset: read and written only with the role
  uint8_t carry = 0;    // the last block's pending bits: likewise

  uint8_t* Bytes(uint64_t block) const {
    return storage.get() + bufferBytes * (block % static_cast<uint64_t>(buffers)) + headBytes;
  }
  uint64_t InputAt(uint64_t step) const { return std::min(length, step * stepBytes); }
};

void CountStepBits(void* context, int task) {
  auto* job = static_cast<OrderedJob*>(context);
  const uint64_t first = job->steps * static_cast<uint64_t>(task) / static_cast<uint64_t>(job->threads);
  const uint64_t last = job->steps * static_cast<uint64_t>(task + 1) / static_cast<uint64_t>(job->threads);
  for (uint64_t s = first; s < last; ++s)
    job->stepBits[s] = CodeBits(*job->table, job->input + job->InputAt(s), job->InputAt(s + 1) - job->InputAt(s));
}

// Packs the block as two lanes side by side, split at a step, the second
// into the buffer's upper half, then moves the second lane's bytes down to
// follow the first's: a copy within the core's cache, for the two chains of
// shifts that the core overlaps.
void PackBlock(OrderedJob* job, uint64_t block) {
  const uint64_t firstStep = job->blockStep[block];
  const uint64_t endStep = job->blockStep[block + 1];
  const uint64_t middleStep = firstStep + (endStep - firstStep) / 2;
  uint8_t* bytes = job->Bytes(block);
  const uint64_t firstBits = job->stepBits[middleStep] - job->stepBits[firstStep];
  uint8_t* upper = bytes + (firstBits + 7 + 7) / 8 + 8;
  Lane first{job->input + job->InputAt(firstStep), job->input + job->InputAt(middleStep), bytes, 0,
             static_cast<uint32_t>(job->stepBits[firstStep] & 7)};
  Lane second{job->input + job->InputAt(middleStep), job->input + job->InputAt(endStep), upper, 0,
              static_cast<uint32_t>(job->stepBits[middleStep] & 7)};
  PackAllTwo(*job->table, first, second);
  const auto pendingOf = [](const Lane& lane) {
    return lane.bits != 0 ? static_cast<uint8_t>(lane.accumulator) : uint8_t{0};
  };
  BlockBuffer& buffer = job->buffer[block % static_cast<uint64_t>(job->buffers)];
  const uint64_t firstComplete = static_cast<uint64_t>(first.out - bytes);
  const uint64_t secondComplete = static_cast<uint64_t>(second.out - upper);
  if (secondComplete == 0) {
    // The second lane ends in the byte where the first one ended.
    buffer.complete = firstComplete;
    buffer.pending = pendingOf(first) | pendingOf(second);
    return;
  }
  upper[0] |= pendingOf(first);
  memmove(bytes + firstComplete, upper, secondComplete);
  buffer.complete = firstComplete + secondComplete;
  buffer.pending = pendingOf(second);
}

// Hands block `block` over: the carry in its first byte, the head in front
// of the first block, the last word's end after the last one.
void HandOver(OrderedJob* job, uint64_t block) {
  const BlockBuffer& buffer = job->buffer[block % static_cast<uint64_t>(job->buffers)];
  uint8_t* bytes = job->Bytes(block);
  uint64_t length = buffer.complete;
  if (length != 0) {
    bytes[0] |= job->carry;
    job->carry = buffer.pending;
  } else {
    job->carry |= buffer.pending;
  }
  if (block + 1 == job->blocks) {
    // The carry, then zeros, up to the end of the last word.
    const uint64_t end = job->headBytes + (job->totalBits + CodeWordBits - 1) / CodeWordBits * CodeWordBytes;
    const uint64_t before = job->offset + (block == 0 ? job->headBytes : 0);
    for (bool first = true; before + length < end; first = false) bytes[length++] = first ? job->carry : 0;
  }
  if (block == 0) {
    bytes -= job->headBytes;
    memcpy(bytes, job->head, job->headBytes);
    length += job->headBytes;
  }
  job->container->Put(job->offset, bytes, length);
  job->offset += length;
}

// Hands over every packed block that is next in order, on whichever thread
// gets there. A thread marks its block packed and then asks for the role;
// the holder gives the role up and then looks at the marks: in one total
// order (seq_cst) one of the two sees the other, so no packed block is left
// waiting.
void WriteOrdered(OrderedJob* job) {
  const auto ready = [job](uint64_t block) {
    return block < job->blocks &&
           job->buffer[block % static_cast<uint64_t>(job->buffers)].packed.load(std::memory_order_seq_cst) == block + 1;
  };
  for (;;) {
    if (job->writing.exchange(true, std::memory_order_seq_cst)) return;
    uint64_t next = job->written.load(std::memory_order_relaxed);
    while (ready(next)) {
      // After a refusal the blocks go unpacked, so their buffers are not read.
      if (!job->container->Refused()) HandOver(job, next);
      {
        std::lock_guard<std::mutex> held(job->lock);
        job->written.store(++next, std::memory_order_seq_cst);
      }
      job->advanced.notify_all();
    }
    job->writing.store(false, std::memory_order_seq_cst);
    if (!ready(next)) return;
  }
}

// One thread's work: blocks in order, each once its buffer is free.
void PackOrdered(void* context, int) {
  auto* job = static_cast<OrderedJob*>(context);
  for (;;) {
    const uint64_t block = job->nextBlock.fetch_add(1, std::memory_order_relaxed);
    if (block >= job->blocks) return;
    const uint64_t buffers = static_cast<uint64_t>(job->buffers);
    if (block >= buffers) {
      std::unique_lock<std::mutex> held(job->lock);
      job->advanced.wait(held, [&] { return job->written.load(std::memory_order_acquire) > block - buffers; });
    }
    if (!job->container->Refused()) PackBlock(job, block);
    job->buffer[block % buffers].packed.store(block + 1, std::memory_order_seq_cst);
    WriteOrdered(job);
  }
}

}  // namespace

Status PackCodesInOrder(const NodeTable& nodes, const uint8_t* input, uint64_t length,
                        const uint32_t symbolIndex[SymbolCount], const uint8_t* head, uint64_t headBytes, int threads,
                        Destination& container, uint64_t* wordCount, const OrderedShape& shape,
                        uint64_t pairTableMinBytes) {
  CodeTable table = LoadCodes(nodes, symbolIndex);
  auto owned = std::make_unique<OrderedJob>();
  OrderedJob& job = *owned;
  job.table = &table;
  job.input = input;
  job.length = length;
  job.head = head;
  job.headBytes = headBytes;
  job.container = &container;
  job.stepBytes = std::max<uint64_t>(shape.stepBytes, 1);
  job.steps = (length + job.stepBytes - 1) / job.stepBytes;
  // One value or an empty input packs no bit: the head is all.
  if (job.steps == 0 || table.longest == 0) {
    if (wordCount != nullptr) *wordCount = 0;
    return container.Put(0, head, headBytes) ? Status::Ok : Status::WriteFailed;
  }

  job.threads = static_cast<int>(std::min<uint64_t>({static_cast<uint64_t>(std::max(threads, 1)), job.steps,
                                                     uint64_t{MaxThreads}}));
  PairTable pairs;
  pairs.Attach(&table, input, length, pairTableMinBytes);
  job.stepBits.resize(job.steps);
  RunParallel(job.threads, CountStepBits, &job);
  // Steps into blocks of pieceBytes of words or more; the bits before each
  // step replace its own.
  const uint64_t pieceBits = 8 * std::max<uint64_t>(shape.pieceBytes, 1);
  uint64_t before = 0;
  uint64_t blockBits = 0;
  uint64_t largestBlock = 0;
  job.blockStep.push_back(0);
  for (uint64_t s = 0; s < job.steps; ++s) {
    const uint64_t bits = job.stepBits[s];
    job.stepBits[s] = before;
    before += bits;
    blockBits += bits;
    if (blockBits >= pieceBits || s + 1 == job.steps) {
      job.blockStep.push_back(s + 1);
      largestBlock = std::max(largestBlock, blockBits);
      blockBits = 0;
    }
  }
  job.totalBits = before;
  job.blocks = job.blockStep.size() - 1;
  job.threads = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(job.threads), job.blocks));
  job.buffers = 2 * job.threads;
  // A lane's bytes from its first byte: its bits and the up to 7 bits
  // before them in that byte, and the packer's 8-byte store past its last
  // complete byte; then the last word's padding.
  // The second lane's half begins past the first lane's bytes and store.
  job.bufferBytes = headBytes + 2 * ((largestBlock + 7 + 7) / 8 + 8) + CodeWordBytes;
  job.storage.reset(new uint8_t[job.bufferBytes * static_cast<uint64_t>(job.buffers)]);
  job.buffer.reset(new BlockBuffer[static_cast<size_t>(job.buffers)]);
  RunParallel(job.threads, PackOrdered, &job);
  if (wordCount != nullptr) *wordCount = (job.totalBits + CodeWordBits - 1) / CodeWordBits;
  return container.Refused() ? Status::WriteFailed : Status::Ok;
}

}  // namespace bryllo::detail
