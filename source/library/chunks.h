// How the library splits large work among threads: one rule, for counting,
// packing and decoding alike. A split never changes a result; it only
// decides how many threads share the work.
#pragma once

#include <cstdint>

namespace bryllo::detail {

constexpr int MaxThreads = 64;
// Below this many bytes per chunk a thread costs more than it saves.
constexpr uint64_t MinChunkBytes = uint64_t{1} << 20;

// Threads for `bytes` of work when `threads` may run: one per
// `chunkBytes`, at least 1, at most `threads` and MaxThreads.
constexpr int ThreadsFor(uint64_t bytes, int threads, uint64_t chunkBytes = MinChunkBytes) {
  uint64_t wanted = bytes / chunkBytes;
  if (wanted > static_cast<uint64_t>(threads)) wanted = static_cast<uint64_t>(threads);
  if (wanted > MaxThreads) wanted = MaxThreads;
  return wanted < 1 ? 1 : static_cast<int>(wanted);
}

}  // namespace bryllo::detail
