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

namespace {

using bryllo::Status;

// The two enumerations are one closed set with one numbering.
constexpr bool Same(bryllo_status c, Status cpp) { return static_cast<int>(c) == static_cast<int>(cpp); }
static_assert(Same(BRYLLO_OK, Status::Ok) && Same(BRYLLO_SIGNATURE_INCORRECT, Status::SignatureIncorrect) &&
              Same(BRYLLO_HEADER_INCOMPLETE, Status::HeaderIncomplete) &&
              Same(BRYLLO_TOO_MANY_NODES, Status::TooManyNodes) &&
              Same(BRYLLO_ENTRIES_INCOMPLETE, Status::EntriesIncomplete) &&
              Same(BRYLLO_TREE_MISSING, Status::TreeMissing) &&
              Same(BRYLLO_NODE_ID_OUT_OF_RANGE, Status::NodeIdOutOfRange) &&
              Same(BRYLLO_NODE_ID_REPEATED, Status::NodeIdRepeated) &&
              Same(BRYLLO_UNKNOWN_CHILD_NODE, Status::UnknownChildNode) &&
              Same(BRYLLO_TREE_MALFORMED, Status::TreeMalformed) &&
              Same(BRYLLO_DATA_INCOMPLETE, Status::DataIncomplete) &&
              Same(BRYLLO_INPUT_TOO_LARGE, Status::InputTooLarge) && Same(BRYLLO_NO_MEMORY, Status::NoMemory) &&
              Same(BRYLLO_PLAN_MISMATCH, Status::PlanMismatch) && Same(BRYLLO_OPEN_FAILED, Status::OpenFailed) &&
              Same(BRYLLO_READ_FAILED, Status::ReadFailed) && Same(BRYLLO_CREATE_FAILED, Status::CreateFailed) &&
              Same(BRYLLO_WRITE_FAILED, Status::WriteFailed) &&
              Same(BRYLLO_CHECKSUM_MISMATCH, Status::ChecksumMismatch) &&
              Same(BRYLLO_TRAILING_GARBAGE, Status::TrailingGarbage) &&
              Same(BRYLLO_OUTPUT_TOO_SMALL, Status::OutputTooSmall));
static_assert(BRYLLO_OUTPUT_TOO_SMALL == 20 && static_cast<int>(Status::OutputTooSmall) == 20, "the last value of both");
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
    return BRYLLO_OUTPUT_TOO_SMALL;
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
    return BRYLLO_OUTPUT_TOO_SMALL;
  }
  const std::span<uint8_t> out(static_cast<uint8_t*>(output), static_cast<size_t>(plan.restoredSize));
  const Status restored = bryllo::RestoreInto(plan, bytes, out);
  if (restored == Status::Ok) *output_size = static_cast<size_t>(plan.restoredSize);
  return ToC(restored);
}

bryllo_status bryllo_find_container_size(const void* data, size_t size, size_t* container_size) {
  *container_size = 0;
  const std::span<const uint8_t> bytes = Bytes(data, size);
  bryllo::RestorePlan plan;
  Status status = bryllo::PlanRestore(bytes, plan);
  if (status != Status::Ok) return ToC(status);
  const bryllo::Sink discard{[](void*, uint64_t, const uint8_t*, size_t) { return true; }, nullptr};
  bryllo::RestoreResult result;
  status = bryllo::RestoreToSink(plan, bytes, discard, &result);
  if (status == Status::Ok) *container_size = static_cast<size_t>(result.containerBytes);
  return ToC(status);
}

const char* bryllo_status_text(int status) { return bryllo::StatusText(static_cast<Status>(status)); }

unsigned bryllo_version_number(void) { return bryllo::VersionNumber(); }

}  // extern "C"
