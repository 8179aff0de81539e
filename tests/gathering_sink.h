// A caller's sink for tests: gathers the pieces of a result from any thread
// into one buffer, counts how often each byte was handed over and notes
// where each piece began. It may refuse exactly one piece, chosen by the
// order pieces arrive in or by a byte it holds, and takes every other.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bryllo/bryllo.h"

namespace testing_support {

struct GatheringSink {
  std::mutex lock;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> times;
  std::set<uint64_t> starts;
  uint64_t refuseWrite = ~uint64_t{0};    // the write refused, numbered from 0 as they arrive
  uint64_t refuseHolding = ~uint64_t{0};  // or the one holding this byte of the result
  uint64_t writes = 0;
  int refused = 0;
  uint64_t afterRefusal = 0;  // pieces handed over after the refused one
  bool outside = false;  // a piece reached past the result (and was refused)
  std::set<std::thread::id> threads;  // the threads that handed pieces over

  explicit GatheringSink(uint64_t size) : bytes(size, 0xA5), times(size, 0) {}
  bryllo::Sink Sink() {
    return {[](void* context, uint64_t offset, const uint8_t* data, size_t length) {
              auto& self = *static_cast<GatheringSink*>(context);
              std::lock_guard<std::mutex> guard(self.lock);
              if (self.refused > 0) ++self.afterRefusal;
              self.threads.insert(std::this_thread::get_id());
              const bool holding = self.refuseHolding >= offset && self.refuseHolding - offset < length;
              if (self.writes++ == self.refuseWrite || holding) {
                ++self.refused;
                return false;
              }
              if (offset > self.bytes.size() || length > self.bytes.size() - offset) {
                self.outside = true;
                return false;
              }
              self.starts.insert(offset);
              memcpy(self.bytes.data() + offset, data, length);
              for (size_t k = 0; k < length; ++k) ++self.times[offset + k];
              return true;
            },
            this};
  }
  bool EveryByteOnce() const {
    for (uint8_t t : times)
      if (t != 1) return false;
    return true;
  }
};

}  // namespace testing_support
