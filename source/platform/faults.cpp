// The injected faults, the same on every system: per kind, the operations
// numbered count .. count + times - 1 from the injection on fail, and every
// other one succeeds.
#include "platform/faults.h"

#include <atomic>

namespace {
constexpr int FaultKinds = static_cast<int>(OsFault::Pieces) + 1;

struct FaultPlan {
  std::atomic<unsigned> first{0};  // 0: no fault of this kind
  std::atomic<unsigned> times{0};
  std::atomic<unsigned> seen{0};
};
FaultPlan plans[FaultKinds];
}  // namespace

void OsInjectFault(OsFault fault, unsigned count, unsigned times) {
  FaultPlan& plan = plans[static_cast<int>(fault)];
  plan.first.store(0);
  plan.seen.store(0);
  plan.times.store(times);
  plan.first.store(count);
}

void OsClearFaults() {
  for (FaultPlan& plan : plans) plan.first.store(0);
}

bool OsFaultDue(OsFault fault) {
  FaultPlan& plan = plans[static_cast<int>(fault)];
  const unsigned first = plan.first.load();
  if (first == 0) return false;
  const unsigned number = plan.seen.fetch_add(1) + 1;
  return number >= first && number - first < plan.times.load();
}
