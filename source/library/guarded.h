// The library's one way of running out of memory. Memory is taken with
// plain `new` (and the standard containers), which throws when it cannot be
// had, and so does a thread the system refuses; no function below the
// public calls checks an allocation for null. Every public call runs its
// work through Guarded, so nothing escapes it: whatever was thrown is
// Status::NoMemory, and what was taken is released by its owner on the way.
#pragma once

#include <exception>

#include "bryllo/bryllo.h"

namespace bryllo::detail {

template <class Work>
Status Guarded(Work&& work) noexcept {
  try {
    return work();
  } catch (const std::exception&) {
    return Status::NoMemory;
  }
}

}  // namespace bryllo::detail
