// The C interface: each one-shot function one plan and one Into call of the
// C++ interface, over pointers and sizes; the stream one C++ RestoreStream
// behind an opaque pointer.
//
// Invariant: a function writes into the caller's buffer only after its plan
// was made and found to fit the capacity, and always sets the size it
// reports, 0 on a failure; it reads of the caller's bryllo_options only the
// fields within its size; nothing escapes as an exception, since every C++
// call it makes is noexcept.
#include <cstddef>
#include <span>
#include <type_traits>

#include "bryllo/bryllo.h"
#include "bryllo/bryllo_c.h"
#include "library/guarded.h"
#include "library/restore_stream.h"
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

using bryllo::Stage;
constexpr bool Same(bryllo_stage c, Stage cpp) { return static_cast<int>(c) == static_cast<int>(cpp); }
static_assert(Same(BRYLLO_STAGE_COUNTING, Stage::Counting) && Same(BRYLLO_STAGE_SORTING, Stage::Sorting) &&
              Same(BRYLLO_STAGE_BUILDING_TREE, Stage::BuildingTree) &&
              Same(BRYLLO_STAGE_ASSIGNING_CODES, Stage::AssigningCodes) &&
              Same(BRYLLO_STAGE_CHECKING_STREAM, Stage::CheckingStream));

bryllo_status ToC(Status status) { return static_cast<bryllo_status>(static_cast<int>(status)); }

std::span<const uint8_t> Bytes(const void* data, size_t size) {
  return {static_cast<const uint8_t*>(data), data == nullptr ? 0 : size};
}

// The caller's C settings as C++ Options, for the length of one call: the
// fields that lie wholly within the caller's size, the defaults for the
// rest. The stage callback reaches the caller's function through this
// object, so it stays where it was made.
class CallOptions {
 public:
  explicit CallOptions(const bryllo_options* given) {
    if (given == nullptr) return;
    const auto within = [given](size_t offset, size_t length) { return given->size >= offset + length; };
    if (within(offsetof(bryllo_options, threads), sizeof given->threads)) options_.threads = given->threads;
    // The callback and its context came in one version: one is never used
    // without the other.
    if (within(offsetof(bryllo_options, stage_context), sizeof given->stage_context)) {
      begins_ = given->stage_begins;
      context_ = given->stage_context;
    }
    if (begins_ != nullptr) {
      options_.stageBegins = &CallOptions::Begins;
      options_.stageContext = this;
    }
  }
  CallOptions(const CallOptions&) = delete;
  CallOptions& operator=(const CallOptions&) = delete;

  const bryllo::Options& get() const { return options_; }

 private:
  static void Begins(Stage stage, void* self) {
    const CallOptions& call = *static_cast<const CallOptions*>(self);
    call.begins_(static_cast<bryllo_stage>(static_cast<int>(stage)), call.context_);
  }

  void (*begins_)(bryllo_stage, void*) = nullptr;
  void* context_ = nullptr;
  bryllo::Options options_;
};

// A stream as C holds it: the C++ stream and the caller's write function,
// which its sink calls in order. C sees it only as the incomplete
// bryllo_restore_stream, so no name of it lies outside this file.
struct CStream {
  bryllo::RestoreStream stream;
  bryllo_write_function write = nullptr;
  void* context = nullptr;
};

bool WriteToC(void* self, std::uint64_t, const std::uint8_t* bytes, std::size_t length) {
  const CStream& stream = *static_cast<const CStream*>(self);
  return stream.write(stream.context, bytes, length) != 0;
}

CStream* Of(bryllo_restore_stream* stream) { return reinterpret_cast<CStream*>(stream); }
const CStream* Of(const bryllo_restore_stream* stream) { return reinterpret_cast<const CStream*>(stream); }

}  // namespace

extern "C" {

uint64_t bryllo_compress_bound(uint64_t input_size) { return bryllo::CompressBound(input_size); }

bryllo_status bryllo_compress(const void* input, size_t input_size, void* container, size_t capacity,
                              size_t* container_size) {
  return bryllo_compress_with(input, input_size, container, capacity, container_size, nullptr);
}

bryllo_status bryllo_compress_with(const void* input, size_t input_size, void* container, size_t capacity,
                                   size_t* container_size, const bryllo_options* options) {
  *container_size = 0;
  if (input == nullptr && input_size != 0) return BRYLLO_PLAN_MISMATCH;
  const CallOptions call(options);
  const std::span<const uint8_t> bytes = Bytes(input, input_size);
  bryllo::CompressionPlan plan;
  const Status status = bryllo::PlanCompression(bytes, plan, call.get());
  if (status != Status::Ok) return ToC(status);
  if (plan.containerSize > capacity || container == nullptr) {
    *container_size = static_cast<size_t>(plan.containerSize);
    return BRYLLO_OUTPUT_TOO_SMALL;
  }
  const std::span<uint8_t> out(static_cast<uint8_t*>(container), static_cast<size_t>(plan.containerSize));
  if (const Status written = bryllo::CompressInto(plan, bytes, out, call.get()); written != Status::Ok)
    return ToC(written);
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
  return bryllo_restore_with(container, container_size, output, capacity, output_size, nullptr);
}

bryllo_status bryllo_restore_with(const void* container, size_t container_size, void* output, size_t capacity,
                                  size_t* output_size, const bryllo_options* options) {
  *output_size = 0;
  const CallOptions call(options);
  const std::span<const uint8_t> bytes = Bytes(container, container_size);
  bryllo::RestorePlan plan;
  const Status status = bryllo::PlanRestore(bytes, plan, call.get());
  if (status != Status::Ok) return ToC(status);
  if (plan.restoredSize > capacity || (output == nullptr && plan.restoredSize != 0)) {
    *output_size = static_cast<size_t>(plan.restoredSize);
    return BRYLLO_OUTPUT_TOO_SMALL;
  }
  const std::span<uint8_t> out(static_cast<uint8_t*>(output), static_cast<size_t>(plan.restoredSize));
  const Status restored = bryllo::RestoreInto(plan, bytes, out, call.get());
  if (restored == Status::Ok) *output_size = static_cast<size_t>(plan.restoredSize);
  return ToC(restored);
}

bryllo_status bryllo_restore_stream_begin(bryllo_restore_stream** stream, bryllo_write_function write,
                                         void* context) {
  *stream = nullptr;
  if (write == nullptr) return BRYLLO_PLAN_MISMATCH;
  CStream* made = nullptr;
  if (bryllo::detail::Guarded([&] {
        made = new CStream;
        return Status::Ok;
      }) != Status::Ok)
    return BRYLLO_NO_MEMORY;
  made->write = write;
  made->context = context;
  const Status status = bryllo::BeginRestoreStream(made->stream, {&WriteToC, made});
  if (status != Status::Ok) {
    delete made;
    return ToC(status);
  }
  *stream = reinterpret_cast<bryllo_restore_stream*>(made);
  return BRYLLO_OK;
}

bryllo_status bryllo_restore_stream_continue(bryllo_restore_stream* stream, const void* piece, size_t piece_size) {
  if (stream == nullptr) return BRYLLO_PLAN_MISMATCH;
  if (piece == nullptr && piece_size != 0) return BRYLLO_PLAN_MISMATCH;
  return ToC(bryllo::ContinueRestoreStream(Of(stream)->stream, Bytes(piece, piece_size)));
}

int bryllo_restore_stream_progress(const bryllo_restore_stream* stream, uint64_t* restored_size,
                                   uint64_t* restored) {
  const bool known = stream != nullptr && Of(stream)->stream.sizeKnown;
  if (restored_size != nullptr) *restored_size = known ? Of(stream)->stream.restoredSize : 0;
  if (restored != nullptr) *restored = stream != nullptr ? Of(stream)->stream.restored : 0;
  return known ? 1 : 0;
}

int bryllo_restore_stream_finished(const bryllo_restore_stream* stream) {
  return stream != nullptr && bryllo::detail::RestoreStreamFinished(Of(stream)->stream) ? 1 : 0;
}

bryllo_status bryllo_restore_stream_end(bryllo_restore_stream* stream) {
  if (stream == nullptr) return BRYLLO_PLAN_MISMATCH;
  const Status status = bryllo::EndRestoreStream(Of(stream)->stream);
  delete Of(stream);
  return ToC(status);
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

const char* bryllo_version_string(void) { return BRYLLO_VERSION_STRING; }

}  // extern "C"
