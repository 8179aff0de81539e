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
#include <new>

#include "bryllo/bryllo.h"
#include "library/coder/coder.h"
#include "library/container/container.h"
#include "library/sink.h"
#include "platform/platform.h"

namespace bryllo {

struct CompressionState {
  NodeTable nodes;
  IdIndex ids;
  uint32_t symbolIndex[256];
  ChunkCounts chunks;
  NodeEntry entries[MaxNodeCount];
  uint32_t nodeCount;
  uint64_t wordCount;
  std::span<const uint8_t> input;  // the input the plan was made for
};

struct RestoreState {
  EntryTable table;
  std::span<const uint8_t> container;  // the container the plan was made for
};

void StateRelease::operator()(CompressionState* state) const noexcept { delete state; }
void StateRelease::operator()(RestoreState* state) const noexcept { delete state; }

const char* StatusText(Status status) {
  switch (status) {
    case Status::Ok: return "Done.";
    case Status::SignatureIncorrect: return "ERROR: Signature incorrect!";
    case Status::HeaderIncomplete: return "ERROR: Header incomplete!";
    case Status::TooManyNodes: return "ERROR: Too many tree nodes!";
    case Status::EntriesIncomplete: return "ERROR: Tree entries incomplete!";
    case Status::TreeMissing: return "ERROR: Tree missing!";
    case Status::NodeIdOutOfRange: return "ERROR: Node id out of range!";
    case Status::NodeIdRepeated: return "ERROR: Node id repeated!";
    case Status::UnknownChildNode: return "ERROR: Unknown child node!";
    case Status::TreeMalformed: return "ERROR: Tree malformed!";
    case Status::DataIncomplete: return "ERROR: Compressed data incomplete!";
    case Status::InputTooLarge: return "Error: File is too large (4 GiB or more)!";
    case Status::NoMemory: return "Error: Could not allocate memory! Aborting...";
    case Status::PlanMismatch: return "Error: The buffers do not match the plan!";
    case Status::OpenFailed: return "Error while opening file!";
    case Status::ReadFailed: return "Error while reading file!";
    case Status::CreateFailed: return "Error while creating file!";
    case Status::WriteFailed: return "Error while writing file!";
  }
  // A value that no enumerator names, cast from an integer by a caller.
  return "Error: Unknown status!";
}

namespace {

// The input's size is stored in 32 bits.
constexpr uint64_t MaxInputSize = 0xFFFFFFFFu;

int ThreadLimit(const Options& options) {
  return options.threads != 0 ? static_cast<int>(std::min<unsigned>(options.threads, MaxThreads))
                              : OsUsableCores();
}

// Whether `given` is the very span a plan was made for: the same bytes in
// the same place, as the plan's tables describe them and nothing else.
bool SameSpan(std::span<const uint8_t> planned, std::span<const uint8_t> given) {
  return planned.data() == given.data() && planned.size() == given.size();
}

void Announce(const Options& options, Stage stage) {
  if (options.stageBegins != nullptr) options.stageBegins(stage, options.stageContext);
}

}  // namespace

Status PlanCompression(std::span<const std::uint8_t> input, CompressionPlan& plan, const Options& options) {
  plan = CompressionPlan{};
  if (input.size() > MaxInputSize) return Status::InputTooLarge;
  std::unique_ptr<CompressionState, StateRelease> state(new (std::nothrow) CompressionState);
  if (!state) return Status::NoMemory;
  state->input = input;

  Announce(options, Stage::Counting);
  ResetNodeTable(state->nodes);
  CountSymbolsInChunks(state->nodes, input.data(), input.size(), ThreadsFor(input.size(), ThreadLimit(options)),
                       &state->chunks);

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

  plan.packedSize = 4 * state->wordCount;
  plan.containerSize = ContainerHeadBytes(state->nodeCount) + plan.packedSize;
  plan.state = std::move(state);
  return Status::Ok;
}

Status CompressInto(const CompressionPlan& plan, std::span<const std::uint8_t> input,
                    std::span<std::uint8_t> container) {
  const CompressionState* state = plan.state.get();
  if (state == nullptr || !SameSpan(state->input, input) || container.size() != plan.containerSize)
    return Status::PlanMismatch;
  WriteContainerHead(static_cast<uint32_t>(input.size()), state->entries, state->nodeCount, container.data());
  try {
    PackCodesInChunks(state->nodes, input.data(), state->chunks, state->symbolIndex,
                      container.data() + ContainerHeadBytes(state->nodeCount));
  } catch (const std::bad_alloc&) {
    return Status::NoMemory;
  }
  return Status::Ok;
}

Status CompressToSink(const CompressionPlan& plan, std::span<const std::uint8_t> input, const Sink& sink) {
  const CompressionState* state = plan.state.get();
  if (state == nullptr || !SameSpan(state->input, input) || sink.write == nullptr)
    return Status::PlanMismatch;
  uint8_t head[HeaderBytes + EntryBytes * MaxNodeCount];
  const uint64_t headBytes = ContainerHeadBytes(state->nodeCount);
  WriteContainerHead(static_cast<uint32_t>(input.size()), state->entries, state->nodeCount, head);
  const PieceSink words{&sink, headBytes};
  if (!PieceSink{&sink, 0}.Write(0, head, static_cast<size_t>(headBytes))) return Status::WriteFailed;
  try {
    if (PackCodesInChunks(state->nodes, input.data(), state->chunks, state->symbolIndex, nullptr, &words) ==
        PackSinkFailed)
      return Status::WriteFailed;
  } catch (const std::bad_alloc&) {
    return Status::NoMemory;
  }
  return Status::Ok;
}

Status PlanRestore(std::span<const std::uint8_t> container, RestorePlan& plan, const Options& options) {
  plan = RestorePlan{};
  std::unique_ptr<RestoreState, StateRelease> state(new (std::nothrow) RestoreState);
  if (!state) return Status::NoMemory;
  state->container = container;
  Status status = LoadContainer(container.data(), container.size(), &state->table);
  if (status != Status::Ok) return status;
  Announce(options, Stage::CheckingStream);
  status = CheckStreamLength(state->table);
  if (status != Status::Ok) return status;
  plan.restoredSize = state->table.uncompressedSize;
  plan.state = std::move(state);
  return Status::Ok;
}

Status RestoreInto(const RestorePlan& plan, std::span<const std::uint8_t> container, std::span<std::uint8_t> output,
                   const Options& options) {
  const RestoreState* state = plan.state.get();
  if (state == nullptr || !SameSpan(state->container, container) || output.size() != plan.restoredSize)
    return Status::PlanMismatch;
  try {
    return DecodeStreamFast(state->table, output.data(), ThreadLimit(options));
  } catch (const std::bad_alloc&) {
    return Status::NoMemory;
  }
}

Status RestoreToSink(const RestorePlan& plan, std::span<const std::uint8_t> container, const Sink& sink,
                     const Options& options) {
  const RestoreState* state = plan.state.get();
  if (state == nullptr || !SameSpan(state->container, container) || sink.write == nullptr)
    return Status::PlanMismatch;
  const PieceSink output{&sink, 0};
  try {
    return DecodeStreamFast(state->table, nullptr, ThreadLimit(options), DecodeShape{}, &output);
  } catch (const std::bad_alloc&) {
    return Status::NoMemory;
  }
}

Status Compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& container, const Options& options) {
  container.clear();
  CompressionPlan plan;
  Status status = PlanCompression(input, plan, options);
  if (status != Status::Ok) return status;
  try {
    container.resize(plan.containerSize);
  } catch (const std::exception&) {  // bad_alloc, or a size beyond the vector's reach
    return Status::NoMemory;
  }
  status = CompressInto(plan, input, container);
  if (status != Status::Ok) container.clear();
  return status;
}

Status Restore(std::span<const std::uint8_t> container, std::vector<std::uint8_t>& output, const Options& options) {
  output.clear();
  RestorePlan plan;
  Status status = PlanRestore(container, plan, options);
  if (status != Status::Ok) return status;
  try {
    output.resize(plan.restoredSize);
  } catch (const std::exception&) {
    return Status::NoMemory;
  }
  status = RestoreInto(plan, container, output, options);
  if (status != Status::Ok) output.clear();
  return status;
}

}  // namespace bryllo
