// The turn's and the buffer gate's sleep and wake. A waiter watches first
// (WatchFor) and sleeps only after; the lock orders its last look with the
// other side's store, so a wake-up cannot fall between the two.
#include "library/decode/handover.h"

#include <mutex>

namespace bryllo::detail {

void Turn::WaitUntil(uint64_t wanted) {
  if (WatchFor([&] { return Load() >= wanted; })) return;
  std::unique_lock<SleepLock> held(lock);
  passed.wait(held, [&] { return Load() >= wanted; });
}

void Turn::Advance(uint64_t to) {
  {
    std::lock_guard<SleepLock> held(lock);
    value.store(to, std::memory_order_seq_cst);
  }
  passed.notify_all();
}

// The owner marks itself asleep under the lock, and the thread that frees
// the buffer takes the lock before it wakes it, so the wake-up cannot fall
// between the owner's last look and its sleep.
void BufferGate::WaitFree() {
  if (WatchFor([this] { return IsFree(); })) return;
  std::unique_lock<SleepLock> held(lock_);
  uint32_t seen = Busy;
  if (!state_.compare_exchange_strong(seen, Sleeping, std::memory_order_acq_rel)) return;
  freed_.wait(held, [this] { return IsFree(); });
}

void BufferGate::SetFree() {
  if (state_.exchange(Free, std::memory_order_acq_rel) != Sleeping) return;
  { std::lock_guard<SleepLock> held(lock_); }
  freed_.notify_one();
}

}  // namespace bryllo::detail
