// Memory blocks on Linux: anonymous mappings, which grow and shrink with
// mremap and ask for transparent huge pages when large. Guarantees kept
// here: a block is released exactly once, its pages dropped on every core
// first; a block of no bytes is still told from a failed allocation; a
// growing block keeps its bytes, which move with their pages, never copied.
#include "platform/platform.h"

#include "platform/posix_internal.h"
#include "platform/workers.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

using namespace platform_posix;

namespace {
// Large blocks ask for transparent huge pages: first-touch page faults are the
// dominant cost of a whole-file design, and 2 MiB pages cut them 512-fold.
constexpr uint64_t HugePageThreshold = uint64_t{4} << 20;
}  // namespace

namespace {
struct DropJob {
  uint8_t* at;
  uint64_t size;
  int slices;
};

void DropSlice(void* context, int index) {
  const auto* job = static_cast<const DropJob*>(context);
  const uint64_t page = 4096;
  const uint64_t begin = job->size / page * static_cast<uint64_t>(index) / static_cast<uint64_t>(job->slices) * page;
  const uint64_t end = index + 1 == job->slices
                           ? job->size
                           : job->size / page * static_cast<uint64_t>(index + 1) / static_cast<uint64_t>(job->slices) * page;
  if (end > begin) madvise(job->at + begin, end - begin, MADV_DONTNEED);
}
}  // namespace

namespace platform_posix {
// Unmapping a large mapping costs a page-table walk over every page, which
// munmap does on one core with the address space locked. Dropping the pages
// first, a slice per core (madvise holds the lock only shared), leaves
// munmap almost nothing to do. The memory is released either way.
void Unmap(uint8_t* at, uint64_t size) {
  constexpr uint64_t SliceBytes = uint64_t{4} << 20;
  int slices = static_cast<int>(std::min<uint64_t>(size / SliceBytes, static_cast<uint64_t>(bryllo::detail::UsableCores())));
  if (slices > 1) {
    DropJob job{at, size, slices};
    bryllo::detail::RunParallel(slices, DropSlice, &job);
  }
  munmap(at, size);
}
}  // namespace platform_posix

void OsBlock::Release() {
  if (data_ != nullptr) {
    ForgetMappedInput(data_);
    Unmap(data_, mapped_);
  }
  data_ = nullptr;
  size_ = mapped_ = 0;
}

void* OsAllocatePages(uint64_t bytes, uint64_t size) {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  if (size >= HugePageThreshold) madvise(memory, bytes, MADV_HUGEPAGE);
  return memory;
}

// Grows or shrinks an anonymous block with mremap: the pages move with
// their page-table entries, and the bytes are never copied.
bool OsBlockAccess::Resize(OsBlock* block, uint64_t size) {
  if (size > block->size_ && OsFaultDue(OsFault::Allocation)) return false;
  const uint64_t mapped = size == 0 ? 1 : size;
  if (mapped > SIZE_MAX / 2) return false;
  void* memory = mremap(block->data_, block->mapped_, mapped, MREMAP_MAYMOVE);
  if (memory == MAP_FAILED) return false;
  if (size >= HugePageThreshold) madvise(memory, mapped, MADV_HUGEPAGE);
  block->data_ = static_cast<uint8_t*>(memory);
  block->size_ = size;
  block->mapped_ = mapped;
  return true;
}

// A mapping grows where it stands or moves whole, so nothing is reserved.
OsBlock OsReserveGrowing(uint64_t) { return OsAllocateBlock(0); }

bool OsResizeGrowing(OsBlock* block, uint64_t size) { return OsBlockAccess::Resize(block, size); }
