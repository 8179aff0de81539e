// The one budget of the 64-bit bit buffers that the packer and the decoder
// keep in a register. Both move whole bytes between the buffer and memory,
// so after a flush (packer) or a refill (decoder) at most 7 bits are pending
// or missing, and ConsumableBits = 64 - 8 bits are free to fill or to take
// without checking. Every step that spends bits asserts against this number.
#pragma once

namespace bryllo::detail {

constexpr unsigned BitBufferBits = 64;
constexpr unsigned ConsumableBits = BitBufferBits - 8;

}  // namespace bryllo::detail
