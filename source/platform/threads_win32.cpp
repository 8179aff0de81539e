// What the worker pool needs of Windows: the cores in the process's affinity
// mask. Console events arrive on a thread of their own, not on the workers,
// and there is no fork.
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

}  // namespace bryllo::detail
