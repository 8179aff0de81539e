// The one writer of a result, for both directions: the packed words of a
// compression and the restored bytes of a restore go into the caller's
// memory or to the caller's bryllo::Sink through a Destination, so every
// producer hands its pieces over with the same call whichever it is.
//
// Invariant: once the sink has refused a piece, nothing more is handed to
// it, and every later Put says so, on whichever thread, so that producers
// stop early and the call ends with WriteFailed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bryllo/bryllo.h"
#include "library/format/check.h"

namespace bryllo::detail {

// In memory, `memory` is the producer's first byte, and any thread may put
// any range of it, each range once. With a sink, offset `at` of the producer
// is `base + at` of the caller's result; the sink takes pieces from any
// thread, as the caller's sink must. With a hash, the sink's pieces are
// hashed as they go over, so they must be put in output order, one thread at
// a time; in memory, where pieces are put in any order, the producer feeds
// `hash` itself, in output order.
struct Destination {
  uint8_t* memory = nullptr;           // the caller's result, or null with a sink
  const bryllo::Sink* sink = nullptr;  // or null in memory
  uint64_t base = 0;                   // where the producer's bytes begin among the sink's offsets
  CheckHash* hash = nullptr;           // or null
  std::atomic<bool> refused{false};

  bool InMemory() const { return sink == nullptr; }
  bool Refused() const { return refused.load(std::memory_order_relaxed); }

  // Copies the bytes into memory, or hashes them and hands them to the
  // sink. False when the sink refused them or an earlier piece; an empty
  // piece never reaches the sink.
  bool Put(uint64_t at, const uint8_t* bytes, uint64_t length) {
    if (InMemory()) {
      if (length != 0) memcpy(memory + at, bytes, static_cast<size_t>(length));
      return true;
    }
    if (Refused()) return false;
    if (length == 0) return true;
    if (hash != nullptr) HashPiece(*hash, bytes, static_cast<size_t>(length));
    if (sink->write(sink->context, base + at, bytes, static_cast<size_t>(length))) return true;
    refused.store(true, std::memory_order_relaxed);
    return false;
  }
};

// The input bytes a producer codes between two hand-overs to the sink: small
// enough that the buffers of every thread stay a few MiB, large enough that a
// piece costs one system call among a great deal of coding.
constexpr uint64_t SinkPieceBytes = uint64_t{1} << 18;

}  // namespace bryllo::detail
