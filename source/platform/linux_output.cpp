// Output files of a known size on Linux: the room reserved up front
// (fallocate) or, on tmpfs with cores to spare, the file mapped and its
// pages written in place. Guarantees kept here: a sized output is written
// only once its room is known to be there, so a full disk shows before the
// first byte; a mapping is watched by the access-fault handler for as long
// as it lives.
#include "platform/platform.h"

#include "platform/posix_internal.h"
#include "platform/workers.h"

#include <linux/magic.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

using namespace platform_posix;

namespace {
// Measured on tmpfs: with one core a mapping's page faults cost more than
// writing the same bytes; with a handful they run side by side and win.
constexpr int PagesMinCores = 4;

bool InMemoryFileSystem(int descriptor) {
  struct statfs system {};
  return fstatfs(descriptor, &system) == 0 && (system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC);
}

// Whether `size` more bytes can be written to the open file without running
// out of room. A file system that allocates cheaply (ext4, xfs) reserves the
// blocks, which also sets the size; tmpfs would clear every page of a
// reservation on one core, so there the free space is only looked at.
bool ReserveSpace(int descriptor, uint64_t size) {
  if (!InMemoryFileSystem(descriptor)) {
    if (fallocate(descriptor, 0, 0, static_cast<off_t>(size)) == 0) return true;
    if (errno != EOPNOTSUPP) return false;  // no room, or past a file-size limit
  }
  struct statvfs space {};
  if (fstatvfs(descriptor, &space) != 0) return false;
  // A margin for the file system's own blocks; a tmpfs of no size limit
  // reports no blocks at all and is not mapped.
  const uint64_t available = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  return available >= size + (size >> 6) + (uint64_t{1} << 20);
}
}  // namespace

OsOutputFile::Way OsOutputFile::CreateSized(const char* name, uint64_t size, const char* model) {
  if (size == 0 || !Open(name, /*allowDirect=*/false, model)) {
    Discard();
    return Way::InMemory;
  }
  // The pages pay off where their faults run on several cores at once and
  // cost no disk: tmpfs on a machine of a few cores. On one core, and on a
  // disk, writing pieces costs less.
  const int descriptor = static_cast<int>(handle_);
  const bool pages = InMemoryFileSystem(descriptor) && bryllo::detail::UsableCores() >= PagesMinCores;
  if (!pages && !OsFaultDue(OsFault::PreferPages)) {
    if (ReserveSpace(descriptor, size)) return Way::Pieces;
  } else if (Map(size) != nullptr) {
    return Way::Pages;
  }
  Discard();
  return Way::InMemory;
}

uint8_t* OsOutputFile::Map(uint64_t size) {
  if (handle_ < 0 || direct_ || mapped_ != nullptr || size == 0 || size > SIZE_MAX / 2 || OsFaultDue(OsFault::Map))
    return nullptr;
  const int descriptor = static_cast<int>(handle_);
  void* memory = MAP_FAILED;
  if (ReserveSpace(descriptor, size) && ftruncate(descriptor, static_cast<off_t>(size)) == 0)
    memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (memory == MAP_FAILED) {
    // Give back what was reserved. Should that fail too, the caller's Write
    // path writes exactly `size` bytes from the start, over the same length.
    [[maybe_unused]] const int shrunk = ftruncate(descriptor, 0);
    return nullptr;
  }
  InstallAccessFaultHandler();
  mappedOutput.Set(memory, size);
  mapped_ = static_cast<uint8_t*>(memory);
  mappedSize_ = size;
  return mapped_;
}

void OsOutputFile::ReleaseMapping() {
  if (mapped_ == nullptr) return;
  mappedOutput.Clear();
  Unmap(mapped_, mappedSize_);
  mapped_ = nullptr;
  mappedSize_ = 0;
}
