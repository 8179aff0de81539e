// Pieces of a result handed to the caller's sink instead of one buffer: the
// library's side of bryllo::Sink. Offsets are relative to where the piece's
// producer starts (the packed words, the restored bytes); `base` places them
// in the caller's result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bryllo/bryllo.h"

namespace bryllo::detail {

struct PieceSink {
  const bryllo::Sink* sink;
  uint64_t base;

  // False when the caller's sink refused the bytes. Safe from any thread, as
  // the caller's sink must be.
  bool Write(uint64_t offset, const uint8_t* bytes, size_t length) const {
    return length == 0 || sink->write(sink->context, base + offset, bytes, length);
  }
};

// The input bytes a producer codes between two hand-overs to the sink: small
// enough that the buffers of every thread stay a few MiB, large enough that a
// piece costs one system call among a great deal of coding.
constexpr uint64_t SinkPieceBytes = uint64_t{1} << 18;

}  // namespace bryllo::detail
