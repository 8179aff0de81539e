// The hand-over between the fast decoder's threads: the turn that passes
// from chunk to chunk in stream order, and the gate of a thread's own buffer,
// which another thread opens when the buffer's chunk has left it.
//
// Both are waited on often and briefly: a hand-over between two decoding
// threads takes less time than a sleeping thread needs to wake. So a waiter
// first watches for a while, and sleeps only when that was not enough; and
// the side that hands over makes no system call unless the waiter sleeps.
// Sleeping is a lock and a condition (SleepLock, SleepCondition) rather than
// std::atomic::wait, whose fallback on systems without a futex (mingw-w64's
// libstdc++ 12) can miss a wake-up and leave a waiter asleep for ever. No
// wake-up is lost: a waiter takes its last look under the lock, and the
// other side takes the lock before it wakes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/workers.h"

namespace bryllo::detail {

// Looks a waiter takes before it sleeps. Each look ends in a pause (some
// 10 to 150 cycles, by processor), so 1024 of them last from a few to some
// tens of microseconds: about as long as a turn takes to pass when many
// threads decode, and no longer than a sleeping thread takes to wake.
constexpr int WatchLooks = 1 << 10;

// Watches `ready` for WatchLooks looks; true once it holds.
template <typename Ready>
bool WatchFor(Ready ready) {
  for (int look = 0; look < WatchLooks; ++look) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return false;
}

// The turn: a count that only rises, which threads wait on to reach a
// value.
struct Turn {
  std::atomic<uint64_t> value{0};
  SleepLock lock;
  SleepCondition passed;

  uint64_t Load(std::memory_order order = std::memory_order_acquire) const { return value.load(order); }

  // Returns once the turn is at least `wanted`.
  void WaitUntil(uint64_t wanted);

  // Storing under the lock orders the store with a waiter's last look, so
  // no waiter goes to sleep just after the turn it waits for has passed.
  // The store is sequentially consistent, in the one total order of the
  // decoder's hand-overs of its roles.
  void Advance(uint64_t to);
};

// The gate of a buffer that one thread owns and another frees. Its owner
// waits only for its own buffers, and is woken only when it sleeps: a free
// costs the thread that gives it no system call while the owner still
// watches.
class BufferGate {
 public:
  // The owner's: the buffer holds a chunk from now on. Relaxed, as nothing
  // else reads the buffer before the owner publishes its chunk.
  void Take() { state_.store(Busy, std::memory_order_relaxed); }
  // Whether the buffer has been freed; what the freeing thread wrote before
  // is seen once it has.
  bool IsFree() const { return state_.load(std::memory_order_acquire) == Free; }
  // The owner's: returns once the buffer is free, asleep if need be.
  void WaitFree();
  // The other thread's: frees the buffer, and wakes its owner if it sleeps.
  void SetFree();

 private:
  static constexpr uint32_t Busy = 0;
  static constexpr uint32_t Free = 1;
  static constexpr uint32_t Sleeping = 2;  // busy, and its owner asleep on it
  std::atomic<uint32_t> state_{Busy};
  SleepLock lock_;  // for its owner's sleep
  SleepCondition freed_;
};

}  // namespace bryllo::detail
