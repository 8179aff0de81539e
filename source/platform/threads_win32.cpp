// What the worker pool needs of Windows: the cores in the process's affinity
// mask, and a lock and condition to sleep on that stay in user space until
// a thread must sleep. Console events arrive on a thread of their own, not
// on the workers, and there is no fork.
#include "platform/threads.h"
#include "platform/workers.h"

#include <windows.h>

#include <bit>
#include <cstdint>
#include <system_error>

namespace bryllo::detail {

int UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  const int count = std::popcount(static_cast<uint64_t>(process));
  return count < 1 ? 1 : count;
}

bool StartQuietThread(std::thread* thread, void (*body)(void* argument), void* argument) {
  try {
    *thread = std::thread(body, argument);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CallInForkedChild(void (*)()) {}

// The system's lock and condition variable are each one pointer, all zero
// bits when free and empty (SRWLOCK_INIT, CONDITION_VARIABLE_INIT), which is
// how SleepLock and SleepCondition start.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {
PSRWLOCK AsLock(void** state) { return reinterpret_cast<PSRWLOCK>(state); }
PCONDITION_VARIABLE AsCondition(void** state) { return reinterpret_cast<PCONDITION_VARIABLE>(state); }
}  // namespace

void SleepLock::lock() { AcquireSRWLockExclusive(AsLock(&state_)); }
void SleepLock::unlock() { ReleaseSRWLockExclusive(AsLock(&state_)); }

void SleepCondition::Sleep(SleepLock& lock) {
  SleepConditionVariableSRW(AsCondition(&state_), AsLock(&lock.state_), INFINITE, 0);
}
void SleepCondition::notify_one() { WakeConditionVariable(AsCondition(&state_)); }
void SleepCondition::notify_all() { WakeAllConditionVariable(AsCondition(&state_)); }

}  // namespace bryllo::detail
