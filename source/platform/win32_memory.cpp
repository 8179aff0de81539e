// Memory blocks on Win32: memory of their own from VirtualAlloc, or a view
// of an input file. Guarantees kept here: a block, whether memory of its
// own or a view, is released exactly once and the right way; a block of no
// bytes is still told from a failed allocation; a growing block keeps its
// bytes where they are, within the one reservation made for its largest
// size.
#include "platform/platform.h"

#include "platform/win32_internal.h"

#include <cstdint>

using namespace platform_win32;

void OsBlock::Release() {
  if (data_ != nullptr) {
    // A mapped input is a view of its file; every other block is memory of
    // its own.
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(data_, &region, sizeof region) != 0 && region.Type == MEM_MAPPED) {
      ForgetMappedInput(data_);
      UnmapViewOfFile(data_);
    } else {
      VirtualFree(data_, 0, MEM_RELEASE);
    }
  }
  data_ = nullptr;
  size_ = mapped_ = 0;
}

// Windows charges the whole block against the commit limit now, so memory
// that could not be backed is refused here, not at a later touch; the pages
// themselves still arrive zeroed at first touch.
void* OsAllocatePages(uint64_t bytes, uint64_t) {
  return VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// A growing block is one reservation of address space for its largest size,
// whose pages are committed as it grows and given back as it shrinks: the
// bytes never move.
OsBlock OsBlockAccess::Reserve(uint64_t limit) {
  OsBlock block;
  if (OsFaultDue(OsFault::Allocation)) return block;
  const uint64_t reserved = limit == 0 ? 1 : limit;
  if (reserved > SIZE_MAX / 2) return block;
  void* memory = VirtualAlloc(nullptr, static_cast<SIZE_T>(reserved), MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) return block;
  block.data_ = static_cast<uint8_t*>(memory);
  return block;
}

// mapped_ counts the committed bytes, whole pages.
bool OsBlockAccess::Resize(OsBlock* block, uint64_t size) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uint64_t page = system.dwPageSize;
  const uint64_t needed = ((size == 0 ? 1 : size) + page - 1) / page * page;
  if (needed > block->mapped_) {
    if (OsFaultDue(OsFault::Allocation)) return false;
    if (VirtualAlloc(block->data_ + block->mapped_, static_cast<SIZE_T>(needed - block->mapped_), MEM_COMMIT,
                     PAGE_READWRITE) == nullptr)
      return false;
  } else if (needed < block->mapped_) {
    VirtualFree(block->data_ + needed, static_cast<SIZE_T>(block->mapped_ - needed), MEM_DECOMMIT);
  }
  block->mapped_ = needed;
  block->size_ = size;
  return true;
}

OsBlock OsReserveGrowing(uint64_t limit) { return OsBlockAccess::Reserve(limit); }

bool OsResizeGrowing(OsBlock* block, uint64_t size) { return OsBlockAccess::Resize(block, size); }
