// A plugin that uses the shared library, as a program's plugin would: it is
// loaded (and the library with it), compresses and restores 16 MiB on
// several threads, and is unloaded again, taking the library's code and its
// worker pool with it.
#include <cstdint>
#include <vector>

#include "bryllo/bryllo.h"

// 0 when 16 MiB of varied bytes round-trip on `threads` threads.
extern "C" __attribute__((visibility("default"))) int RoundTripSixteenMiB(unsigned threads) {
  std::vector<std::uint8_t> input(std::size_t{16} << 20);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>((i * i) >> 11 ^ i >> 3);
  bryllo::Options options;
  options.threads = threads;
  std::vector<std::uint8_t> container, restored;
  if (bryllo::Compress(input, container, options) != bryllo::Status::Ok) return 1;
  if (bryllo::Restore(container, restored, options) != bryllo::Status::Ok) return 2;
  return restored == input ? 0 : 3;
}
