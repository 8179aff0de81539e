// The public calls: the coder's and the container's stages in the order a
// compression and a restore need them, on state that each call owns.
//
// Invariant: a plan's state is complete when its Plan call returned Ok, and
// the Into call writes exactly the planned number of bytes into the caller's
// buffer, no byte outside it. Memory the library takes for itself (the
// states, the packer's pair table, the decoder's tables) is released before
// a call returns or with the plan; running out of it is Status::NoMemory,
// never an exception out of this file.
#include <algorithm>
#include <cstring>

#include "bryllo/bryllo.h"
#include "library/decode/decoders.h"
#include "library/encode/coder.h"
#include "library/format/check.h"
#include "library/format/container.h"
#include "library/guarded.h"
#include "library/known.h"
#include "library/sink.h"
#include "library/statuses.h"
#include "platform/workers.h"

namespace bryllo {

using namespace detail;

struct CompressionState {
  NodeTable nodes;
  IdIndex ids;
  uint32_t symbolIndex[SymbolCount];
  ChunkCounts chunks;
  NodeEntry entries[MaxNodeCount];
  uint32_t nodeCount;
  uint64_t wordCount;
  bool check;      // a check record follows the words
  uint64_t hash;   // of the input, with a check
  std::span<const uint8_t> input;  // the input the plan was made for
};

static_assert(detail::CheckRecordBytes == bryllo::CheckRecordBytes);

struct RestoreState {
  LoadedContainer table;
  std::span<const uint8_t> container;  // the container the plan was made for
};

void StateRelease::operator()(CompressionState* state) const noexcept { delete state; }
void StateRelease::operator()(RestoreState* state) const noexcept { delete state; }

#define BRYLLO_STATUS_DESCRIPTION(name, c, text) {Status::name, text},
constexpr StatusWords Descriptions[] = {BRYLLO_STATUSES(BRYLLO_STATUS_DESCRIPTION)};
#undef BRYLLO_STATUS_DESCRIPTION

const char* StatusText(Status status) noexcept { return WordsOf(Descriptions, status, "no status of this library"); }

unsigned VersionNumber() noexcept { return BRYLLO_VERSION_NUMBER; }

namespace {

static_assert(MaxInputSize == decltype(ContainerHeader::uncompressedSize){0} - 1u,
              "the largest input is the largest size the header can hold");

// ---- The bound ------------------------------------------------------------------
//
// A container of n bytes is the header, its tree entries and its code words,
// and each part has a largest size that follows from the format alone:
//
// - The tree has one leaf per distinct byte value, k <= min(n, 256) of them,
//   and a leaf root (k = 1) is its only entry; otherwise each of the k - 1
//   merges adds one internal entry, 2k - 1 in all. An empty input has no
//   entry. So the entries are at most 2 min(n, 256) - 1 for n > 0.
// - The code words hold the sum over the input of its values' code lengths.
//   A one-value tree is a leaf root whose code has no bit, so it packs no
//   word at all. Otherwise the codes are a Huffman code over k values, the
//   shortest whole bit count of every prefix code over them, and the fixed
//   code of ceil(log2 k) <= 8 bits a value is one such code: at most 8n bits,
//   however deep the tree (a Fibonacci-weighted one has codes of up to
//   k - 1 bits, but only for values that occur rarely).
// - The words are whole 32-bit words: ceil(8n / 32) = ceil(n / 4) of them.
//
// The bound adds the three; for n >= 256 it is 4100 + 4 ceil(n / 4), at most
// n + 4103. The largest bound, for 2^32 - 1 bytes, is far from overflowing.
constexpr uint64_t BoundEntries(uint64_t n) { return n == 0 ? 0 : 2 * std::min<uint64_t>(n, SymbolCount) - 1; }
constexpr uint64_t MaxCodeBitsPerByte = 8;
constexpr uint64_t Bound(uint64_t n) {
  return n > MaxInputSize ? 0
                          : HeaderBytes + EntryBytes * BoundEntries(n) +
                                CodeWordBytes * ((MaxCodeBitsPerByte * n + CodeWordBits - 1) / CodeWordBits);
}
static_assert(BoundEntries(MaxInputSize) == MaxNodeCount);
static_assert(uint64_t{1} << MaxCodeBitsPerByte == SymbolCount, "the fixed code of the alphabet has 8 bits");
static_assert(Bound(0) == HeaderBytes, "an empty input is its header alone");
static_assert(Bound(SymbolCount) == SymbolCount + 4100 && Bound(SymbolCount + 1) == SymbolCount + 1 + 4103,
              "n + 4103 at most");
static_assert(Bound(MaxInputSize) == MaxInputSize + 4101 && Bound(MaxInputSize + 1) == 0);

int ThreadLimit(const Options& options) {
  return options.threads != 0 ? static_cast<int>(std::min<unsigned>(options.threads, MaxThreads))
                              : UsableCores();
}

// The most threads that pack a planned input: the caller's limit, or else
// as many as the plan has chunks (0). The plan fixed the chunks, and so the
// words; fewer threads only take more chunks each.
int PackingThreads(const Options& options) {
  return static_cast<int>(std::min<unsigned>(Known(options).threads, MaxThreads));
}

// Whether `given` is the very span a plan was made for: the same bytes in
// the same place, as the plan's tables describe them and nothing else.
bool SameSpan(std::span<const uint8_t> planned, std::span<const uint8_t> given) {
  return planned.data() == given.data() && planned.size() == given.size();
}

void Announce(const Options& options, Stage stage) {
  if (options.stageBegins != nullptr) options.stageBegins(stage, options.stageContext);
}

Status Plan(std::span<const std::uint8_t> input, CompressionPlan& plan, const Options& options) {
  plan = CompressionPlan{};
  if (input.size() > MaxInputSize) return Status::InputTooLarge;
  std::unique_ptr<CompressionState, StateRelease> state(new CompressionState);
  state->input = input;

  Announce(options, Stage::Counting);
  ResetNodeTable(state->nodes);
  state->check = options.check;
  CheckHashPtr hash;
  if (options.check) hash = MakeCheckHash();
  CountSymbolsInChunks(state->nodes, input.data(), input.size(), ThreadsFor(input.size(), ThreadLimit(options)),
                       &state->chunks, hash.get());
  state->hash = hash ? HashValue(*hash) : 0;

  Announce(options, Stage::Sorting);
  SortLeaves(state->nodes);

  Announce(options, Stage::BuildingTree);
  const int lastLeaf = FindLastLeaf(state->nodes);
  BuildTree(state->nodes, lastLeaf);

  Announce(options, Stage::AssigningCodes);
  FillIdIndex(state->nodes, state->ids);
  AssignCodes(state->nodes, state->ids, lastLeaf);
  BuildSymbolIndex(state->nodes, state->symbolIndex);
  state->nodeCount = TreeEntries(state->nodes, state->entries);
  state->wordCount = PackedWordCount(state->nodes, state->chunks, state->symbolIndex);

  plan.packedSize = CodeWordBytes * state->wordCount;
  plan.containerSize = ContainerHeadBytes(state->nodeCount) + plan.packedSize + (state->check ? detail::CheckRecordBytes : 0);
  plan.state = std::move(state);
  return Status::Ok;
}

Status PlanOfContainer(std::span<const std::uint8_t> container, RestorePlan& plan, const Options& options) {
  plan = RestorePlan{};
  std::unique_ptr<RestoreState, StateRelease> state(new RestoreState);
  state->container = container;
  Status status = LoadContainer(container.data(), container.size(), &state->table);
  if (status != Status::Ok) return status;
  Announce(options, Stage::CheckingStream);
  status = CheckStreamLength(state->table);
  if (status != Status::Ok) return status;
  // Format note: a container that needs no word (no bytes, or a leaf root)
  // ends with its head, so with the check its record is held to its size
  // and length before any memory is taken for the result: a damaged size
  // cannot make a few bytes restore to gigabytes before the check refuses
  // them.
  const LoadedContainer& table = state->table;
  if (options.check && (table.uncompressedSize == 0 || table.entries[0].isLeaf != 0)) {
    const uint64_t head = ContainerHeadBytes(table.nodeCount);
    status = CheckRecordFields(container.data() + head, container.size() - head, table.recordFollows,
                               table.uncompressedSize, head);
    if (status != Status::Ok) return status;
  }
  plan.restoredSize = state->table.uncompressedSize;
  plan.state = std::move(state);
  return Status::Ok;
}

// The check record of a planned compression, after its words.
void WriteRecordOf(const CompressionState& state, const CompressionPlan& plan, uint8_t* out) {
  WriteCheckRecord(static_cast<uint32_t>(state.input.size()), plan.containerSize - detail::CheckRecordBytes, state.hash, out);
}

// A decode of the planned container into memory or a sink, with what a
// restore reports and, when asked, the check of the record after it.
Status DecodeChecked(const RestoreState& state, Destination& output, RestoreResult* result, const Options& options) {
  CheckHashPtr hash;
  if (options.check) hash = MakeCheckHash();
  output.hash = hash.get();
  uint64_t endBit = 0;
  const Status status = DecodeStreamFast(state.table, output, ThreadLimit(options), DecodeShape{}, &endBit);
  if (status != Status::Ok) return status;
  // The decode read nothing past the given bytes, so the container ends
  // within them.
  const uint64_t containerBytes = std::min<uint64_t>(ContainerBytesTo(state.table, endBit), state.container.size());
  uint64_t checkBytes = 0;
  if (hash) {
    const Status checked =
        CheckAfter(state.container.data() + containerBytes, state.container.size() - containerBytes,
                   state.table.recordFollows, state.table.uncompressedSize, containerBytes, HashValue(*hash),
                   &checkBytes);
    if (checked != Status::Ok) return checked;
  }
  if (result != nullptr) *result = RestoreResult{containerBytes, checkBytes};
  return Status::Ok;
}

}  // namespace

std::uint64_t CompressBound(std::uint64_t inputSize) noexcept { return Bound(inputSize); }

Status PlanCompression(std::span<const std::uint8_t> input, CompressionPlan& plan, const Options& options) noexcept {
  return Guarded([&] { return Plan(input, plan, Known(options)); });
}

Status CompressInto(const CompressionPlan& plan, std::span<const std::uint8_t> input,
                    std::span<std::uint8_t> container, const Options& options) noexcept {
  const CompressionState* state = plan.state.get();
  if (state == nullptr || !SameSpan(state->input, input) || container.size() != plan.containerSize)
    return Status::PlanMismatch;
  return Guarded([&] {
    WriteContainerHead(static_cast<uint32_t>(input.size()), state->entries, state->nodeCount, state->check,
                       container.data());
    Destination words{.memory = container.data() + ContainerHeadBytes(state->nodeCount)};
    PackCodesInChunks(state->nodes, input.data(), state->chunks, state->symbolIndex, words, nullptr,
                      PairTableMinBytes, PackingThreads(options));
    if (state->check) WriteRecordOf(*state, plan, container.data() + container.size() - detail::CheckRecordBytes);
    return Status::Ok;
  });
}

namespace {

// The planned container handed to a sink: the plan checked against the
// input and the sink, the head made, and `pack` handing the head and the
// words to the container's destination. A check record, when the plan has
// one, goes last, after every word.
template <class Pack>
Status PackToSink(const CompressionPlan& plan, std::span<const std::uint8_t> input, const Sink& sink, Pack&& pack) {
  const CompressionState* state = plan.state.get();
  if (state == nullptr || !SameSpan(state->input, input) || sink.write == nullptr)
    return Status::PlanMismatch;
  return Guarded([&] {
    uint8_t head[HeaderBytes + EntryBytes * MaxNodeCount];
    const uint64_t headBytes = ContainerHeadBytes(state->nodeCount);
    WriteContainerHead(static_cast<uint32_t>(input.size()), state->entries, state->nodeCount, state->check, head);
    Destination container{.sink = &sink};
    const Status packed = pack(*state, head, headBytes, container);
    if (packed != Status::Ok || !state->check) return packed;
    uint8_t record[detail::CheckRecordBytes];
    WriteRecordOf(*state, plan, record);
    container.base = 0;
    return container.Put(plan.containerSize - detail::CheckRecordBytes, record, sizeof record) ? Status::Ok
                                                                                                : Status::WriteFailed;
  });
}

}  // namespace

Status CompressToSink(const CompressionPlan& plan, std::span<const std::uint8_t> input, const Sink& sink,
                      const Options& options) noexcept {
  const auto pack = [&](const CompressionState& state, const uint8_t* head, uint64_t headBytes,
                        Destination& container) {
    if (!container.Put(0, head, headBytes)) return Status::WriteFailed;
    container.base = headBytes;  // the words follow the head
    return PackCodesInChunks(state.nodes, input.data(), state.chunks, state.symbolIndex, container, nullptr,
                             PairTableMinBytes, PackingThreads(options));
  };
  return PackToSink(plan, input, sink, pack);
}

Status CompressInOrder(const CompressionPlan& plan, std::span<const std::uint8_t> input, const Sink& sink,
                       const Options& options) noexcept {
  const auto pack = [&](const CompressionState& state, const uint8_t* head, uint64_t headBytes,
                        Destination& container) {
    return PackCodesInOrder(state.nodes, input.data(), input.size(), state.symbolIndex, head, headBytes,
                            ThreadLimit(Known(options)), container);
  };
  return PackToSink(plan, input, sink, pack);
}

Status PlanRestore(std::span<const std::uint8_t> container, RestorePlan& plan, const Options& options) noexcept {
  return Guarded([&] { return PlanOfContainer(container, plan, Known(options)); });
}

Status RestoreInto(const RestorePlan& plan, std::span<const std::uint8_t> container, std::span<std::uint8_t> output,
                   RestoreResult* result, const Options& options) noexcept {
  const RestoreState* state = plan.state.get();
  if (state == nullptr || !SameSpan(state->container, container) || output.size() != plan.restoredSize)
    return Status::PlanMismatch;
  return Guarded([&] {
    Destination into{.memory = output.data()};
    return DecodeChecked(*state, into, result, Known(options));
  });
}

Status RestoreInto(const RestorePlan& plan, std::span<const std::uint8_t> container, std::span<std::uint8_t> output,
                   const Options& options) noexcept {
  return RestoreInto(plan, container, output, nullptr, options);
}

Status RestoreToSink(const RestorePlan& plan, std::span<const std::uint8_t> container, const Sink& sink,
                     RestoreResult* result, const Options& options) noexcept {
  const RestoreState* state = plan.state.get();
  if (state == nullptr || !SameSpan(state->container, container) || sink.write == nullptr)
    return Status::PlanMismatch;
  return Guarded([&] {
    Destination output{.sink = &sink};
    return DecodeChecked(*state, output, result, Known(options));
  });
}

Status RestoreToSink(const RestorePlan& plan, std::span<const std::uint8_t> container, const Sink& sink,
                     const Options& options) noexcept {
  return RestoreToSink(plan, container, sink, nullptr, options);
}

Status Compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& container,
                const Options& options) noexcept {
  container.clear();
  CompressionPlan plan;
  Status status = PlanCompression(input, plan, options);
  if (status == Status::Ok) status = Guarded([&] {
    container.resize(plan.containerSize);
    return CompressInto(plan, input, container, options);
  });
  if (status != Status::Ok) container.clear();
  return status;
}

Status Restore(std::span<const std::uint8_t> container, std::vector<std::uint8_t>& output, RestoreResult* result,
               const Options& options) noexcept {
  output.clear();
  RestorePlan plan;
  Status status = PlanRestore(container, plan, options);
  if (status == Status::Ok) status = Guarded([&] {
    output.resize(plan.restoredSize);
    return RestoreInto(plan, container, output, result, options);
  });
  if (status != Status::Ok) output.clear();
  return status;
}

Status Restore(std::span<const std::uint8_t> container, std::vector<std::uint8_t>& output,
               const Options& options) noexcept {
  return Restore(container, output, nullptr, options);
}

}  // namespace bryllo
