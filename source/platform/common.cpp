// What every system's layer shares. The injected faults: per kind, the
// operations numbered count .. count + times - 1 from the injection on fail,
// and every other one succeeds. The stream reader: an input whose size is
// known only at its end. The temporary file's name and the tries at it, and
// the end of an output file's Commit, once the system has tried the rename.
// A memory block's allocation, which refuses what no system could map, and
// its ownership, which moves without copying and ends in its system's
// Release exactly once. Whether a pipe written to has lost its reader.
// Copies of names, and the comparison of words whatever their case.
#include "platform/common.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int FaultKinds = static_cast<int>(OsFault::Kinds);

struct FaultPlan {
  std::atomic<unsigned> first{0};  // 0: no fault of this kind
  std::atomic<unsigned> times{0};
  std::atomic<unsigned> seen{0};
};
FaultPlan plans[FaultKinds];
}  // namespace

namespace {
std::atomic<bool> readerGone{false};
static_assert(std::atomic<bool>::is_always_lock_free, "noted from a signal handler");
}  // namespace

void OsNoteReaderGone() { readerGone.store(true, std::memory_order_relaxed); }
bool OsReaderGone() { return readerGone.load(std::memory_order_relaxed); }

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

OsReadResult OsReadStream(int64_t (*readFully)(void* context, uint8_t* into, uint64_t length), void* context,
                          uint64_t sizeLimit, OsBlock* contents) {
  // One byte past the limit is as far as the block ever needs to grow.
  const uint64_t most = sizeLimit < UINT64_MAX ? sizeLimit + 1 : sizeLimit;
  uint64_t capacity = most < (1 << 20) ? most : (1 << 20);
  OsBlock block = OsReserveGrowing(most);
  if (!block || !OsResizeGrowing(&block, capacity)) return OsReadResult::NoMemory;
  uint64_t used = 0;
  for (;;) {
    if (used == capacity) {
      capacity = capacity > most / 2 ? most : capacity * 2;
      if (!OsResizeGrowing(&block, capacity)) return OsReadResult::NoMemory;
    }
    const int64_t got = readFully(context, block.data() + used, capacity - used);
    if (got < 0) return OsReadResult::ReadFailed;
    used += static_cast<uint64_t>(got);
    if (used > sizeLimit) return OsReadResult::TooLarge;
    if (used < capacity) break;
  }
  if (!OsResizeGrowing(&block, used)) return OsReadResult::NoMemory;
  *contents = static_cast<OsBlock&&>(block);
  return OsReadResult::Ok;
}

// ---- Names -----------------------------------------------------------------------

char* CopyString(const char* text) {
  size_t length = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(length));
  if (copy != nullptr) memcpy(copy, text, length);
  return copy;
}

int OsCompareNoCase(const char* left, const char* right) {
  // ASCII letters only, whatever the locale, as the option "-d" needs.
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  for (;; ++left, ++right) {
    int difference = lower(static_cast<unsigned char>(*left)) - lower(static_cast<unsigned char>(*right));
    if (difference != 0 || *left == '\0') return difference;
  }
}

// ---- Output files ---------------------------------------------------------------

bool OsCreateTemporary(char* name, const char* finalName, size_t folder, uint64_t (*randomBits)(int attempt),
                       OsTemporaryTry (*create)(void* context, const char* name), void* context) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    memcpy(name, finalName, folder);
    snprintf(name + folder, OsTemporaryNameBytes, ".bryllo-%016llx", static_cast<unsigned long long>(randomBits(attempt)));
    const OsTemporaryTry tried = create(context, name);
    if (tried != OsTemporaryTry::NameTaken) return tried == OsTemporaryTry::Created;
  }
  return false;
}

bool OsOutputFile::EndCommit(bool renamed) {
  if (!renamed) {
    Discard();
    return false;
  }
  free(temporaryName_);
  temporaryName_ = nullptr;
  free(finalName_);
  finalName_ = nullptr;
  return true;
}

// ---- Memory blocks -------------------------------------------------------------

OsBlock OsAllocateBlock(uint64_t size) {
  OsBlock block;
  if (OsFaultDue(OsFault::Allocation)) return block;
  // At least one page keeps a block of no bytes distinguishable from a failed
  // allocation.
  uint64_t mapped = size == 0 ? 1 : size;
  if (mapped > SIZE_MAX / 2) return block;
  void* memory = OsAllocatePages(mapped, size);
  if (memory == nullptr) return block;
  block.data_ = static_cast<uint8_t*>(memory);
  block.size_ = size;
  block.mapped_ = mapped;
  return block;
}

OsBlock::OsBlock(OsBlock&& other) noexcept
    : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
  other.data_ = nullptr;
  other.size_ = other.mapped_ = 0;
}

OsBlock& OsBlock::operator=(OsBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.size_ = other.mapped_ = 0;
  }
  return *this;
}

OsBlock::~OsBlock() { Release(); }
