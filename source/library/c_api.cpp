// The C interface: each function one plan and one Into call of the C++
// interface, over pointers and sizes.
//
// Invariant: a function writes into the caller's buffer only after its plan
// was made and found to fit the capacity, and always sets the size it
// reports, 0 on a failure; nothing escapes as an exception, since every C++
// call it makes is noexcept.
#include <span>
#include <type_traits>

#include "bryllo/bryllo.h"
#include "bryllo/bryllo_c.h"
#include "library/statuses.h"

namespace {

using bryllo::Status;

// The two enumerations are one closed set with one numbering: each value of
// the list has the same number in C, and bryllo_status has no other value,
// since -Wswitch turns a C enumerator that the list leaves out into an error.
#define BRYLLO_SAME_NUMBER(name, c, text) \
  static_assert(static_cast<int>(Status::name) == c, #c " is numbered as Status::" #name);
BRYLLO_STATUSES(BRYLLO_SAME_NUMBER)
#undef BRYLLO_SAME_NUMBER
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
#endif
[[maybe_unused]] constexpr bool Listed(bryllo_status status) {
  switch (status) {
#define BRYLLO_C_STATUS_CASE(name, c, text) case c:
    BRYLLO_STATUSES(BRYLLO_C_STATUS_CASE)
#undef BRYLLO_C_STATUS_CASE
    return true;
  }
  return false;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
static_assert(std::is_same_v<std::underlying_type_t<Status>, int>);

bryllo_status ToC(Status status) { return static_cast<bryllo_status>(static_cast<int>(status)); }

std::span<const uint8_t> Bytes(const void* data, size_t size) {
  return {static_cast<const uint8_t*>(data), data == nullptr ? 0 : size};
}

}  // namespace

extern "C" {

uint64_t bryllo_compress_bound(uint64_t input_size) { return bryllo::CompressBound(input_size); }

bryllo_status bryllo_compress(const void* input, size_t input_size, void* container, size_t capacity,
                              size_t* container_size) {
  *container_size = 0;
  if (input == nullptr && input_size != 0) return BRYLLO_PLAN_MISMATCH;
  const std::span<const uint8_t> bytes = Bytes(input, input_size);
  bryllo::CompressionPlan plan;
  const Status status = bryllo::PlanCompression(bytes, plan);
  if (status != Status::Ok) return ToC(status);
  if (plan.containerSize > capacity || container == nullptr) {
    *container_size = static_cast<size_t>(plan.containerSize);
    return BRYLLO_PLAN_MISMATCH;
  }
  const std::span<uint8_t> out(static_cast<uint8_t*>(container), static_cast<size_t>(plan.containerSize));
  if (const Status written = bryllo::CompressInto(plan, bytes, out); written != Status::Ok) return ToC(written);
  *container_size = static_cast<size_t>(plan.containerSize);
  return BRYLLO_OK;
}

bryllo_status bryllo_restored_size(const void* container, size_t container_size, size_t* restored_size) {
  *restored_size = 0;
  bryllo::RestorePlan plan;
  const Status status = bryllo::PlanRestore(Bytes(container, container_size), plan);
  if (status == Status::Ok) *restored_size = static_cast<size_t>(plan.restoredSize);
  return ToC(status);
}

bryllo_status bryllo_restore(const void* container, size_t container_size, void* output, size_t capacity,
                             size_t* output_size) {
  *output_size = 0;
  const std::span<const uint8_t> bytes = Bytes(container, container_size);
  bryllo::RestorePlan plan;
  const Status status = bryllo::PlanRestore(bytes, plan);
  if (status != Status::Ok) return ToC(status);
  if (plan.restoredSize > capacity || (output == nullptr && plan.restoredSize != 0)) {
    *output_size = static_cast<size_t>(plan.restoredSize);
    return BRYLLO_PLAN_MISMATCH;
  }
  const std::span<uint8_t> out(static_cast<uint8_t*>(output), static_cast<size_t>(plan.restoredSize));
  const Status restored = bryllo::RestoreInto(plan, bytes, out);
  if (restored == Status::Ok) *output_size = static_cast<size_t>(plan.restoredSize);
  return ToC(restored);
}

const char* bryllo_status_text(int status) { return bryllo::StatusText(static_cast<Status>(status)); }

unsigned bryllo_version_number(void) { return bryllo::VersionNumber(); }

}  // extern "C"
