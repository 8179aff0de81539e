// The C interface: each one-shot function one plan and one Into call of the
// C++ interface, over pointers and sizes, each file function the C++ file
// call of its name; each stream one C++ stream behind an opaque pointer.
//
// Invariant: a container function writes into the caller's buffer only
// after its plan was made and found to fit the capacity (a file function
// writes no byte past the capacity), and every function always sets the
// sizes it reports, 0 on a failure; it reads of the caller's option structs
// only the fields within their size; nothing escapes as an exception, since
// every C++ call it makes is noexcept.
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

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
// Expands to one static_assert for each status of the list, so a number that differs between the
// two languages stops the build and nothing of it remains at run time.
BRYLLO_STATUSES(BRYLLO_SAME_NUMBER)
#undef BRYLLO_SAME_NUMBER
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
#endif
[[maybe_unused]] constexpr bool Listed(bryllo_status status) {
  // There is no default label on purpose of the check: with one, -Wswitch would accept an
  // enumerator that the list lacks. Two list entries with the same number fail too, as duplicate
  // case labels.
  switch (status) {
#define BRYLLO_C_STATUS_CASE(name, c, text) case c:
    BRYLLO_STATUSES(BRYLLO_C_STATUS_CASE)
#undef BRYLLO_C_STATUS_CASE
    return true;
  }
  // Reached only by a value that is none of the listed numbers, such as an arbitrary int cast to
  // the enumeration.
  return false;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
// ToC and bryllo_status_text carry statuses through int in opposite directions; with int as the
// underlying type neither direction can lose a value.
static_assert(std::is_same_v<std::underlying_type_t<Status>, int>);

using bryllo::Stage;
// Stages are compared as ints because that is how both Begins functions convert them. A stage
// added on either side needs its own pair in the assertion below, which no list generates.
constexpr bool Same(bryllo_stage c, Stage cpp) { return static_cast<int>(c) == static_cast<int>(cpp); }
static_assert(Same(BRYLLO_STAGE_COUNTING, Stage::Counting) && Same(BRYLLO_STAGE_SORTING, Stage::Sorting) &&
              Same(BRYLLO_STAGE_BUILDING_TREE, Stage::BuildingTree) &&
              Same(BRYLLO_STAGE_ASSIGNING_CODES, Stage::AssigningCodes) &&
              Same(BRYLLO_STAGE_CHECKING_STREAM, Stage::CheckingStream));

// A plain renumbering with no table, correct only because the assertions above hold the two
// enumerations to the same numbers.
bryllo_status ToC(Status status) { return static_cast<bryllo_status>(static_cast<int>(status)); }

// A null pointer becomes an empty span whatever size came with it. A function that must tell "null
// with a size" from "empty" therefore has to test for it before calling this.
std::span<const uint8_t> Bytes(const void* data, size_t size) {
  return {static_cast<const uint8_t*>(data), data == nullptr ? 0 : size};
}

// The caller's C settings as C++ Options, for the length of one call: the
// fields that lie wholly within the caller's size, the defaults for the
// rest. The stage callback reaches the caller's function through this
// object, so it stays where it was made.
class CallOptions {
 public:
  // Null means all defaults. Otherwise the caller must have set the size field, since it decides
  // which other fields are read at all.
  explicit CallOptions(const bryllo_options* given) {
    if (given == nullptr) return;
    // The whole field must fit: one at offset 8 with 4 bytes is read from size 12 upward, while at
    // size 11 it keeps its default and is not touched.
    const auto within = [given](size_t offset, size_t length) { return given->size >= offset + length; };
    if (within(offsetof(bryllo_options, threads), sizeof given->threads)) options_.threads = given->threads;
    if (within(offsetof(bryllo_options, check), sizeof given->check)) options_.check = given->check != 0;
    // The callback and its context came in one version: one is never used
    // without the other.
    if (within(offsetof(bryllo_options, stage_context), sizeof given->stage_context)) {
      // The test on the context stands for both fields, which relies on stage_begins lying before
      // stage_context in the struct.
      begins_ = given->stage_begins;
      context_ = given->stage_context;
    }
    // The C++ side gets a callback only when the caller gave one, so Begins can call begins_
    // without testing it. The context handed over is this object, not the caller's, which Begins
    // passes on itself.
    if (begins_ != nullptr) {
      options_.stageBegins = &CallOptions::Begins;
      options_.stageContext = this;
    }
  }
  // A copy would carry a stageContext that still points at the object it was copied from. Deleting
  // the copy constructor also leaves the class without an implicit move.
  CallOptions(const CallOptions&) = delete;
  CallOptions& operator=(const CallOptions&) = delete;

  // The reference points into this object, so the object has to outlive each call that is given
  // it.
  const bryllo::Options& get() const { return options_; }

 private:
  // Translates the C++ callback into the C one: self is the CallOptions set as stageContext, and
  // the caller's own context is taken from there.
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
  // The stream's sink holds the address of this struct as its context, so it lives on the heap
  // from begin to end and is never moved.
  bryllo::RestoreStream stream;
  bryllo_write_function write = nullptr;
  void* context = nullptr;
};

// The offset is dropped because the C write function has no parameter for it; the caller just
// appends each piece. A nonzero answer means the piece was taken, and zero makes the sink's write
// fail. The function pointer needs no test here, as begin refuses a null one.
bool WriteToC(void* self, std::uint64_t, const std::uint8_t* bytes, std::size_t length) {
  const CStream& stream = *static_cast<const CStream*>(self);
  return stream.write(stream.context, bytes, length) != 0;
}

// Undoes the cast made in bryllo_restore_stream_begin, so it is valid only for a pointer that
// function handed out and that has not been ended. Null stays null, which callers must test before
// using the result.
CStream* Of(bryllo_restore_stream* stream) { return reinterpret_cast<CStream*>(stream); }
const CStream* Of(const bryllo_restore_stream* stream) { return reinterpret_cast<const CStream*>(stream); }

// ---- Files -----------------------------------------------------------------------

bryllo_member ToC(const bryllo::MemberInfo& member) {
  // The values are filled in by position, so their order has to follow the field order of
  // bryllo_member; the bool becomes exactly 1 or 0.
  return {member.offset, member.bytes, member.restoredSize, member.checked ? 1 : 0};
}

bryllo_file_result ToC(const bryllo::FileResult& r) {
  // Also by position: swapping two of these counts would still compile and report wrong numbers.
  return {r.members, r.uncheckedMembers, r.restoredBytes, r.fileBytes, r.garbageAt};
}

// The caller's C file settings as C++ FileOptions, as CallOptions does for
// bryllo_options; the callbacks reach the caller's functions through this
// object, which stays where it was made for as long as a call or a stream
// uses them.
class FileCallOptions {
 public:
  explicit FileCallOptions(const bryllo_file_options* given) {
    if (given == nullptr) return;
    // Each field is tested on its own with the same rule as in CallOptions: a field that is cut
    // off by the size keeps the C++ default.
    const auto within = [given](size_t offset, size_t length) { return given->size >= offset + length; };
    if (within(offsetof(bryllo_file_options, threads), sizeof given->threads)) options_.threads = given->threads;
    if (within(offsetof(bryllo_file_options, stage_context), sizeof given->stage_context)) {
      begins_ = given->stage_begins;
      stageContext_ = given->stage_context;
    }
    if (within(offsetof(bryllo_file_options, check), sizeof given->check)) options_.check = given->check != 0;
    if (within(offsetof(bryllo_file_options, block_size), sizeof given->block_size))
      options_.blockSize = given->block_size;
    if (within(offsetof(bryllo_file_options, pass_through), sizeof given->pass_through))
      options_.passThrough = given->pass_through != 0;
    // As with the stage callback, the function and its context are taken together or not at all,
    // which needs member_read to lie before member_context.
    if (within(offsetof(bryllo_file_options, member_context), sizeof given->member_context)) {
      read_ = given->member_read;
      memberContext_ = given->member_context;
    }
    if (begins_ != nullptr) {
      options_.stageBegins = &FileCallOptions::Begins;
      options_.stageContext = this;
    }
    // Both callbacks share this object as their context; each static function picks its own pair
    // of function and context out of it.
    if (read_ != nullptr) {
      options_.memberRead = &FileCallOptions::MemberRead;
      options_.memberContext = this;
    }
  }
  FileCallOptions(const FileCallOptions&) = delete;
  FileCallOptions& operator=(const FileCallOptions&) = delete;

  const bryllo::FileOptions& get() const { return options_; }

  // The same settings without the callbacks, for a read that only measures.
  bryllo::FileOptions Quiet() const {
    // Threads, check, block size and pass-through stay as they were, so a measuring read judges
    // the file by the same rules. Without clearing the callbacks, the caller would hear of the
    // stages and members of one file twice.
    bryllo::FileOptions quiet = options_;
    quiet.stageBegins = nullptr;
    quiet.memberRead = nullptr;
    return quiet;
  }

 private:
  static void Begins(Stage stage, void* self) {
    const FileCallOptions& call = *static_cast<const FileCallOptions*>(self);
    call.begins_(static_cast<bryllo_stage>(static_cast<int>(stage)), call.stageContext_);
  }
  static void MemberRead(const bryllo::MemberInfo& member, void* self) {
    const FileCallOptions& call = *static_cast<const FileCallOptions*>(self);
    // The C member is a local of this function, so the pointer the caller receives is valid only
    // until its callback returns; it must copy what it wants to keep.
    const bryllo_member read = ToC(member);
    call.read_(&read, call.memberContext_);
  }

  void (*begins_)(bryllo_stage, void*) = nullptr;
  void* stageContext_ = nullptr;
  void (*read_)(const bryllo_member*, void*) = nullptr;
  void* memberContext_ = nullptr;
  bryllo::FileOptions options_;
};

// The caller's write function as a C++ Sink whose pieces come in order.
struct CWriter {
  // The Sink made by sink() keeps the address of this object rather than a copy, so the writer
  // must outlive all use of the sink: a local does for a single call, while a stream keeps it as a
  // member.
  bryllo_write_function write;
  void* context;
  static bool Write(void* self, std::uint64_t, const std::uint8_t* bytes, std::size_t length) {
    const CWriter& writer = *static_cast<const CWriter*>(self);
    return writer.write(writer.context, bytes, length) != 0;
  }
  // The const_cast is needed only because a sink's context is a plain void pointer; Write reads
  // the object back as const and changes nothing in it.
  bryllo::Sink sink() const { return {&CWriter::Write, const_cast<CWriter*>(this)}; }
};

// The caller's read function as a C++ Source.
struct CReader {
  bryllo_read_function read;
  void* context;
  // Unlike the writer, this passes the offset on, so the caller's function must be able to read at
  // the place asked for and not just the next bytes.
  static bool Read(void* self, std::uint64_t offset, std::uint8_t* bytes, std::size_t length) {
    const CReader& reader = *static_cast<const CReader*>(self);
    return reader.read(reader.context, offset, bytes, length) != 0;
  }
};

// Answers that every piece was taken, so a decode runs to its end and its counts can be read
// afterwards.
bool Discard(void*, std::uint64_t, const std::uint8_t*, std::size_t) { return true; }

void Report(const bryllo::FileResult& r, bryllo_file_result* result) {
  if (result != nullptr) *result = ToC(r);
}

// The list into the caller's array, count first.
bryllo_status CopyMembers(Status status, const std::vector<bryllo::MemberInfo>& found, bryllo_member* members,
                          size_t capacity, size_t* count) {
  // A failure leaves the count at the 0 that both callers set beforehand.
  if (status != Status::Ok) return ToC(status);
  *count = found.size();
  // The count is already stored here, so the caller learns how large an array to bring. With 3
  // members found and room for 2, the count is 3, nothing is copied and the status is
  // BRYLLO_OUTPUT_TOO_SMALL. A null array works as a question for the count, and is fine as it is
  // when there is no member.
  if (found.size() > capacity || (members == nullptr && !found.empty())) return BRYLLO_OUTPUT_TOO_SMALL;
  for (size_t k = 0; k < found.size(); ++k) members[k] = ToC(found[k]);
  return BRYLLO_OK;
}

// A file stream as C holds it: the C++ stream, the caller's write function
// and its settings, which the stream's callbacks reach.
struct CFileRestore {
  // The caller's option struct is read only during construction and need not outlive begin; the
  // functions and contexts named in it must last as long as the stream.
  explicit CFileRestore(bryllo_write_function write, void* context, const bryllo_file_options* given)
      : writer{write, context}, options(given) {}
  bryllo::FileRestoreStream stream;
  CWriter writer;
  FileCallOptions options;
  // Kept so that the progress function can repeat it without touching the stream.
  Status status = Status::Ok;  // the last a call returned
};

struct CFileCompress {
  // Built like CFileRestore: the stream is later given the addresses of writer and options, so the
  // object must stay in place until it is deleted.
  explicit CFileCompress(bryllo_write_function write, void* context, const bryllo_file_options* given)
      : writer{write, context}, options(given) {}
  bryllo::FileCompressStream stream;
  CWriter writer;
  FileCallOptions options;
  Status status = Status::Ok;
};

CFileRestore* Of(bryllo_file_restore* stream) { return reinterpret_cast<CFileRestore*>(stream); }
const CFileRestore* Of(const bryllo_file_restore* stream) { return reinterpret_cast<const CFileRestore*>(stream); }
CFileCompress* Of(bryllo_file_compress* stream) { return reinterpret_cast<CFileCompress*>(stream); }
const CFileCompress* Of(const bryllo_file_compress* stream) { return reinterpret_cast<const CFileCompress*>(stream); }

// A new T, or null when memory cannot be had.
template <class T, class... Arguments>
T* Made(Arguments... arguments) {
  // The pointer is assigned only after the constructor has finished, so it stays null if the
  // allocation fails. That null is the whole report, which is why the status from Guarded is
  // dropped.
  T* made = nullptr;
  (void)bryllo::detail::Guarded([&] {
    made = new T(arguments...);
    return Status::Ok;
  });
  return made;
}

}  // namespace

extern "C" {

// Gives 0 for an input larger than a container can hold. For 1001 bytes it is 4100 + 4 * 251 =
// 5104. The check record is not counted in it, while a plan made with the check adds one to its
// size.
uint64_t bryllo_compress_bound(uint64_t input_size) { return bryllo::CompressBound(input_size); }

bryllo_status bryllo_compress(const void* input, size_t input_size, void* container, size_t capacity,
                              size_t* container_size) {
  return bryllo_compress_with(input, input_size, container, capacity, container_size, nullptr);
}

bryllo_status bryllo_compress_with(const void* input, size_t input_size, void* container, size_t capacity,
                                   size_t* container_size, const bryllo_options* options) {
  *container_size = 0;
  // Must come before Bytes, which would turn a null pointer with a size into an empty input and
  // compress that with success.
  if (input == nullptr && input_size != 0) return BRYLLO_PLAN_MISMATCH;
  // One object serves both the plan and the writing, so the two see the same settings and the
  // callback's context stays alive across them.
  const CallOptions call(options);
  const std::span<const uint8_t> bytes = Bytes(input, input_size);
  bryllo::CompressionPlan plan;
  const Status status = bryllo::PlanCompression(bytes, plan, call.get());
  if (status != Status::Ok) return ToC(status);
  // Even an empty input yields a header, so a null container can never do; passing one is a way to
  // ask for the exact size. Nothing has been written at this point, and the size needed is
  // reported along with the status.
  if (plan.containerSize > capacity || container == nullptr) {
    *container_size = static_cast<size_t>(plan.containerSize);
    return BRYLLO_OUTPUT_TOO_SMALL;
  }
  // Cut to the planned size and not left at the capacity, because CompressInto refuses a span of
  // any other length with PlanMismatch.
  const std::span<uint8_t> out(static_cast<uint8_t*>(container), static_cast<size_t>(plan.containerSize));
  // A failure here returns with the reported size still 0, though part of the buffer may have been
  // written.
  if (const Status written = bryllo::CompressInto(plan, bytes, out, call.get()); written != Status::Ok)
    return ToC(written);
  *container_size = static_cast<size_t>(plan.containerSize);
  return BRYLLO_OK;
}

bryllo_status bryllo_restored_size(const void* container, size_t container_size, size_t* restored_size) {
  *restored_size = 0;
  bryllo::RestorePlan plan;
  // Only a plan is made: the head is loaded and the stream's length checked, but no code word is
  // decoded. An Ok therefore gives the size the container states and does not prove that its
  // contents restore.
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
  // A null output is accepted when nothing is to be restored, since an empty span needs no memory.
  // Otherwise it counts as too small, and the caller gets the size to allocate.
  if (plan.restoredSize > capacity || (output == nullptr && plan.restoredSize != 0)) {
    *output_size = static_cast<size_t>(plan.restoredSize);
    return BRYLLO_OUTPUT_TOO_SMALL;
  }
  const std::span<uint8_t> out(static_cast<uint8_t*>(output), static_cast<size_t>(plan.restoredSize));
  // The check record is compared after the decode, so a failed check can leave the output buffer
  // filled. The caller must go by the status and the size, which stays 0.
  const Status restored = bryllo::RestoreInto(plan, bytes, out, call.get());
  if (restored == Status::Ok) *output_size = static_cast<size_t>(plan.restoredSize);
  return ToC(restored);
}

bryllo_status bryllo_restore_stream_begin(bryllo_restore_stream** stream, bryllo_write_function write,
                                         void* context) {
  *stream = nullptr;
  // Refused here because WriteToC calls the function without testing it.
  if (write == nullptr) return BRYLLO_PLAN_MISMATCH;
  CStream* made = nullptr;
  if (bryllo::detail::Guarded([&] {
        made = new CStream;
        return Status::Ok;
      }) != Status::Ok)
    return BRYLLO_NO_MEMORY;
  // Both fields are set before the stream receives a sink that reads them through this address.
  made->write = write;
  made->context = context;
  const Status status = bryllo::BeginRestoreStream(made->stream, {&WriteToC, made});
  if (status != Status::Ok) {
    // The caller is given no handle on this path, so the object has to be released here; *stream
    // is still null.
    delete made;
    return ToC(status);
  }
  *stream = reinterpret_cast<bryllo_restore_stream*>(made);
  return BRYLLO_OK;
}

bryllo_status bryllo_restore_stream_continue(bryllo_restore_stream* stream, const void* piece, size_t piece_size) {
  if (stream == nullptr) return BRYLLO_PLAN_MISMATCH;
  // An empty piece is allowed with a null pointer, but a null pointer with a size would otherwise
  // pass as an empty piece and hide lost data.
  if (piece == nullptr && piece_size != 0) return BRYLLO_PLAN_MISMATCH;
  return ToC(bryllo::ContinueRestoreStream(Of(stream)->stream, Bytes(piece, piece_size)));
}

int bryllo_restore_stream_progress(const bryllo_restore_stream* stream, uint64_t* restored_size,
                                   uint64_t* restored) {
  // The null test comes first, so the stream is looked at only when there is one.
  const bool known = stream != nullptr && Of(stream)->stream.sizeKnown;
  // A size of 0 has two meanings that only the return value separates: with 1 the content is known
  // to be empty, with 0 the size is not known yet.
  if (restored_size != nullptr) *restored_size = known ? Of(stream)->stream.restoredSize : 0;
  if (restored != nullptr) *restored = stream != nullptr ? Of(stream)->stream.restored : 0;
  return known ? 1 : 0;
}

int bryllo_restore_stream_finished(const bryllo_restore_stream* stream) {
  return stream != nullptr && bryllo::detail::RestoreStreamFinished(Of(stream)->stream) ? 1 : 0;
}

bryllo_status bryllo_restore_stream_end(bryllo_restore_stream* stream) {
  if (stream == nullptr) return BRYLLO_PLAN_MISMATCH;
  // The status is taken before the object is deleted. The stream is gone after this call whatever
  // the status says, so the handle must not be used or ended again.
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
  // The container's end follows from the last code bit the decode consumes, so the words have to
  // be decoded in full even though their output is thrown away.
  const bryllo::Sink discard{[](void*, uint64_t, const uint8_t*, size_t) { return true; }, nullptr};
  bryllo::RestoreResult result;
  status = bryllo::RestoreToSink(plan, bytes, discard, &result);
  // A check record behind the words is not part of this size; the result counts it separately as
  // checkBytes.
  if (status == Status::Ok) *container_size = static_cast<size_t>(result.containerBytes);
  return ToC(status);
}

// ---- Files -----------------------------------------------------------------------

uint64_t bryllo_file_bound(uint64_t input_size, const bryllo_file_options* options) {
  const FileCallOptions call(options);
  return bryllo::FileBound(input_size, call.get());
}

bryllo_status bryllo_compress_file(const void* input, size_t input_size, void* file, size_t capacity,
                                   size_t* file_size, const bryllo_file_options* options) {
  *file_size = 0;
  if (input == nullptr && input_size != 0) return BRYLLO_PLAN_MISMATCH;
  const FileCallOptions call(options);
  // A null file has room for nothing, whatever capacity was passed with it.
  const std::span<uint8_t> out(static_cast<uint8_t*>(file), file == nullptr ? 0 : capacity);
  bryllo::FileResult written;
  const Status status = bryllo::CompressFileInto(Bytes(input, input_size), out, &written, call.get());
  // Too small is the one failure that reports a size, so the caller can bring a larger buffer and
  // try again.
  if (status == Status::Ok || status == Status::OutputTooSmall) *file_size = static_cast<size_t>(written.fileBytes);
  return ToC(status);
}

bryllo_status bryllo_restore_file(const void* file, size_t file_size, void* output, size_t capacity,
                                  size_t* output_size, bryllo_file_result* result,
                                  const bryllo_file_options* options) {
  *output_size = 0;
  // Clears the result before any return, so a refused call does not leave old numbers in it.
  // Report accepts a null result.
  Report({}, result);
  if (file == nullptr && file_size != 0) return BRYLLO_PLAN_MISMATCH;
  const FileCallOptions call(options);
  const std::span<const uint8_t> bytes = Bytes(file, file_size);
  const std::span<uint8_t> out(static_cast<uint8_t*>(output), output == nullptr ? 0 : capacity);
  bryllo::FileResult read;
  Status status = bryllo::RestoreFileInto(bytes, out, &read, call.get());
  // A buffer that is too small costs a second decode of the file, this time into a sink that drops
  // everything.
  if (status == Status::OutputTooSmall) {
    // How much the members hold, and whether the rest of the file is
    // sound, only decoding it tells.
    status = bryllo::RestoreFileToSink(bytes, {Discard, nullptr}, &read, call.Quiet());
    // Sound contents still did not fit, so Ok turns back into too small. Any failure of the second
    // read is kept and replaces it: a damaged file is reported as damaged, not as one needing a
    // larger buffer.
    if (status == Status::Ok) status = Status::OutputTooSmall;
  }
  if (status == Status::Ok || status == Status::OutputTooSmall) *output_size = static_cast<size_t>(read.restoredBytes);
  // The result is filled on failure as well, with what the read had recorded by then.
  Report(read, result);
  return ToC(status);
}

bryllo_status bryllo_restore_file_to(const void* file, size_t file_size, bryllo_write_function write, void* context,
                                     bryllo_file_result* result, const bryllo_file_options* options) {
  Report({}, result);
  if ((file == nullptr && file_size != 0) || write == nullptr) return BRYLLO_PLAN_MISMATCH;
  const FileCallOptions call(options);
  // A local is enough, as the sink that points at it is used only during the call below.
  const CWriter writer{write, context};
  bryllo::FileResult read;
  const Status status = bryllo::RestoreFileToSink(Bytes(file, file_size), writer.sink(), &read, call.get());
  Report(read, result);
  return ToC(status);
}

bryllo_status bryllo_members_from_records(const void* file, size_t file_size, bryllo_member* members,
                                          size_t capacity, size_t* count) {
  *count = 0;
  if (file == nullptr && file_size != 0) return BRYLLO_PLAN_MISMATCH;
  std::vector<bryllo::MemberInfo> found;
  const Status status = bryllo::MembersFromRecords(Bytes(file, file_size), found);
  // The members are collected in full first, so the caller's array is written either completely or
  // not at all.
  return CopyMembers(status, found, members, capacity, count);
}

bryllo_status bryllo_members_from_records_read(uint64_t file_size, bryllo_read_function read, void* context,
                                               bryllo_member* members, size_t capacity, size_t* count) {
  *count = 0;
  if (read == nullptr) return BRYLLO_PLAN_MISMATCH;
  const CReader reader{read, context};
  std::vector<bryllo::MemberInfo> found;
  const Status status = bryllo::MembersFromRecords(file_size, {&CReader::Read, const_cast<CReader*>(&reader)}, found);
  return CopyMembers(status, found, members, capacity, count);
}

bryllo_status bryllo_file_restore_begin(bryllo_file_restore** stream, bryllo_write_function write, void* context,
                                        const bryllo_file_options* options) {
  *stream = nullptr;
  if (write == nullptr) return BRYLLO_PLAN_MISMATCH;
  // Constructing the object also reads the caller's settings, so nothing of the option struct is
  // needed afterwards.
  CFileRestore* made = Made<CFileRestore>(write, context, options);
  if (made == nullptr) return BRYLLO_NO_MEMORY;
  // The sink and the callbacks' contexts point into the new object, so this has to run on its
  // final place on the heap.
  const Status status = bryllo::BeginFileRestore(made->stream, made->writer.sink(), made->options.get());
  if (status != Status::Ok) {
    delete made;
    return ToC(status);
  }
  *stream = reinterpret_cast<bryllo_file_restore*>(made);
  return BRYLLO_OK;
}

bryllo_status bryllo_file_restore_continue(bryllo_file_restore* stream, const void* piece, size_t piece_size) {
  if (stream == nullptr || (piece == nullptr && piece_size != 0)) return BRYLLO_PLAN_MISMATCH;
  CFileRestore& s = *Of(stream);
  // Stored before it is returned, so bryllo_file_restore_progress can give it again.
  s.status = bryllo::ContinueFileRestore(s.stream, Bytes(piece, piece_size));
  return ToC(s.status);
}

bryllo_status bryllo_file_restore_progress(const bryllo_file_restore* stream, bryllo_file_result* result,
                                           uint64_t* restored_once_whole) {
  // The outputs are cleared before the stream is tested, so a null stream yields zeros and not
  // leftovers.
  if (restored_once_whole != nullptr) *restored_once_whole = 0;
  Report({}, result);
  if (stream == nullptr) return BRYLLO_PLAN_MISMATCH;
  const CFileRestore& s = *Of(stream);
  Report(s.stream.result, result);
  if (restored_once_whole != nullptr) *restored_once_whole = s.stream.restoredOnceWhole;
  return ToC(s.status);
}

bryllo_status bryllo_file_restore_end(bryllo_file_restore* stream, bryllo_file_result* result) {
  Report({}, result);
  if (stream == nullptr) return BRYLLO_PLAN_MISMATCH;
  CFileRestore* s = Of(stream);
  const Status status = bryllo::EndFileRestore(s->stream);
  // The result lives inside the object, so it is copied out after the end call has completed it
  // and before the delete.
  Report(s->stream.result, result);
  delete s;
  return ToC(status);
}

bryllo_status bryllo_file_compress_begin(bryllo_file_compress** stream, bryllo_write_function write, void* context,
                                         const bryllo_file_options* options) {
  *stream = nullptr;
  if (write == nullptr) return BRYLLO_PLAN_MISMATCH;
  CFileCompress* made = Made<CFileCompress>(write, context, options);
  if (made == nullptr) return BRYLLO_NO_MEMORY;
  // On failure the object is deleted below and the caller's handle stays null, so there is nothing
  // for the caller to end or free.
  const Status status = bryllo::BeginFileCompress(made->stream, made->writer.sink(), made->options.get());
  if (status != Status::Ok) {
    delete made;
    return ToC(status);
  }
  *stream = reinterpret_cast<bryllo_file_compress*>(made);
  return BRYLLO_OK;
}

bryllo_status bryllo_file_compress_continue(bryllo_file_compress* stream, const void* piece, size_t piece_size) {
  if (stream == nullptr || (piece == nullptr && piece_size != 0)) return BRYLLO_PLAN_MISMATCH;
  CFileCompress& s = *Of(stream);
  // As for a restore, the status is kept for the progress call.
  s.status = bryllo::ContinueFileCompress(s.stream, Bytes(piece, piece_size));
  return ToC(s.status);
}

bryllo_status bryllo_file_compress_progress(const bryllo_file_compress* stream, bryllo_file_result* result) {
  Report({}, result);
  if (stream == nullptr) return BRYLLO_PLAN_MISMATCH;
  Report(Of(stream)->stream.result, result);
  return ToC(Of(stream)->status);
}

bryllo_status bryllo_file_compress_end(bryllo_file_compress* stream, bryllo_file_result* result) {
  Report({}, result);
  if (stream == nullptr) return BRYLLO_PLAN_MISMATCH;
  CFileCompress* s = Of(stream);
  // Ends the stream and then frees it whatever the status, so bryllo_file_compress_free must not
  // follow.
  const Status status = bryllo::EndFileCompress(s->stream);
  Report(s->stream.result, result);
  delete s;
  return ToC(status);
}

// Gives a stream up without EndFileCompress, so no status or result is reported. Null is allowed:
// the cast keeps it null and deleting null does nothing.
void bryllo_file_compress_free(bryllo_file_compress* stream) { delete Of(stream); }

// Takes a plain int, so a number outside the list is allowed and gets the fallback text of
// StatusText.
const char* bryllo_status_text(int status) { return bryllo::StatusText(static_cast<Status>(status)); }

unsigned bryllo_version_number(void) { return bryllo::VersionNumber(); }

const char* bryllo_version_string(void) { return BRYLLO_VERSION_STRING; }

}  // extern "C"
