// Output files on POSIX: a temporary file beside the target, renamed over
// it only when complete, written from any thread at its own offsets.
// Guarantees kept here: an output file appears under its name only
// complete, and a failure, a full disk or a file-size limit leave the old
// file and no temporary file behind; a replacement keeps the owner and the
// permission bits of the file it replaces, a new file those of its model;
// a device, FIFO or socket is written in place, never renamed over.
#include "platform/platform.h"

#include "platform/posix_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace platform_posix;

namespace {
// The path that writing to `name` really replaces: symbolic links are
// followed to the file they point to, even a link to a file not yet there.
// Returns a malloc'd string, or nullptr for a loop of links.
char* ResolveLinks(const char* name) {
  char* path = CopyString(name);
  for (int hop = 0; path != nullptr && hop < 40; ++hop) {
    struct stat status {};
    if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char target[PATH_MAX];
    ssize_t length = readlink(path, target, sizeof target - 1);
    if (length < 0) return path;
    target[length] = '\0';
    char* next;
    const char* slash = strrchr(path, '/');
    if (target[0] == '/' || slash == nullptr) {
      next = CopyString(target);
    } else {
      size_t folder = static_cast<size_t>(slash - path) + 1;
      next = static_cast<char*>(malloc(folder + static_cast<size_t>(length) + 1));
      if (next != nullptr) {
        memcpy(next, path, folder);
        memcpy(next + folder, target, static_cast<size_t>(length) + 1);
      }
    }
    free(path);
    path = next;
  }
  free(path);
  return nullptr;
}

// 64 bits from the system's random source for a temporary name; without it,
// a mix of what differs between tries, O_EXCL keeping even a repeated name
// safe.
uint64_t RandomBits(int attempt) {
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, 0) != sizeof random) {
    random = (static_cast<uint64_t>(getpid()) << 32) ^ OsTickCount() ^ static_cast<uint64_t>(attempt);
  }
  return random;
}

// Gives the open file `from`'s owner and group where this user may, and its
// permission bits less set-user-ID and set-group-ID, which belonged to the
// content that was there and never carry over to new content. A group that
// could not be given gets no more than everyone else: the file would
// otherwise be open to a group that `from` never let in.
void TakeOwnerAndBits(int descriptor, const struct stat& from) {
  if (fchown(descriptor, from.st_uid, from.st_gid) != 0) {
    // An ordinary user cannot give a file away, but may give it one of the
    // user's own groups.
    [[maybe_unused]] const int grouped = fchown(descriptor, static_cast<uid_t>(-1), from.st_gid);
  }
  mode_t bits = from.st_mode & 01777;
  struct stat now {};
  if (fstat(descriptor, &now) != 0 || now.st_gid != from.st_gid) bits &= ~(070 & ~((bits & 07) << 3));
  fchmod(descriptor, bits);
}
}  // namespace

OsOutputFile::~OsOutputFile() { Discard(); }

bool OsOutputFile::Create(const char* name, const char* model) {
  return Open(name, /*allowDirect=*/true, model);
}

bool OsOutputFile::CreateStandardOutput() {
  Discard();
  if (OsFaultDue(OsFault::Create)) return false;
  handle_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  direct_ = handle_ >= 0;
  return direct_;
}

// Each thread writes its own pieces, and the writes of one file then wait
// for each other at its lock. That still beats handing the pieces to one
// writer thread through a bounded queue, on one core as on fifteen: a
// hand-over costs a copy and a wake-up on each side, more than the wait.
bool OsOutputFile::WriteAt(uint64_t offset, const void* bytes, uint64_t length) {
  if (handle_ < 0 || OsFaultDue(OsFault::Write)) return false;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    const uint64_t chunk = std::min(length, MostPerCall);
    const ssize_t written = pwrite(static_cast<int>(handle_), from, chunk, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    from += written;
    offset += static_cast<uint64_t>(written);
    length -= static_cast<uint64_t>(written);
  }
  return true;
}

bool OsOutputFile::Open(const char* name, bool allowDirect, const char* model) {
  Discard();
  if (OsFaultDue(OsFault::Create)) return false;

  // What the name stands for, found by stat, which follows every link to the
  // object at its end. Resolving link texts would not do: /dev/stdout and
  // /dev/fd/N of a pipe are links to "pipe:[N]", which names nothing.
  struct stat status {};
  bool exists = stat(name, &status) == 0;
  if (!exists && errno != ENOENT) return false;  // e.g. a name inside a file, a loop of links
  if (exists && S_ISDIR(status.st_mode)) return false;
  if (exists && !S_ISREG(status.st_mode)) {
    // A device, FIFO, pipe or socket is written in place; renaming over it
    // would destroy it. Opening a FIFO waits for its reader, so only the
    // saving stage may.
    if (!allowDirect) return false;
    handle_ = open(name, O_WRONLY | O_CLOEXEC);
    direct_ = true;
    return handle_ >= 0;
  }

  // A regular file, or a new name: the rename replaces the path at the end
  // of the links. An existing file must be the very one the name stands
  // for; a link text that names another (as /proc/self/fd does for a file
  // deleted while open) is refused rather than written beside.
  finalName_ = ResolveLinks(name);
  if (finalName_ == nullptr) return false;
  if (exists) {
    struct stat replaced {};
    if (stat(finalName_, &replaced) != 0 || replaced.st_dev != status.st_dev || replaced.st_ino != status.st_ino) {
      Discard();
      return false;
    }
  }
  // A new file is made as a copy of its model, when that is a regular file.
  struct stat modelStatus {};
  const bool copying = !exists && model != nullptr && stat(model, &modelStatus) == 0 && S_ISREG(modelStatus.st_mode);

  const char* slash = strrchr(finalName_, '/');
  size_t folder = slash == nullptr ? 0 : static_cast<size_t>(slash - finalName_) + 1;
  if (folder + OsTemporaryNameBytes > sizeof pendingTemporary) return false;
  temporaryName_ = static_cast<char*>(malloc(folder + OsTemporaryNameBytes));
  if (temporaryName_ == nullptr) return false;

  InstallInterruptHandlers();
  // A new file without a model gets 0666 less the umask, as any newly
  // created file does. One that takes another file's bits starts private
  // to its writer until it has them.
  struct Try {
    OsOutputFile* file;
    mode_t bits;
  } tries{this, static_cast<mode_t>(exists || copying ? 0600 : 0666)};
  auto create = [](void* context, const char* temporary) -> OsTemporaryTry {
    Try& tried = *static_cast<Try*>(context);
    sigset_t previous;
    BlockInterruptions(&previous);
    // Read and write: a shared mapping of the file needs both.
    tried.file->handle_ = open(temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, tried.bits);
    if (tried.file->handle_ >= 0) {
      strcpy(pendingTemporary, temporary);
      hasPendingTemporary = 1;
    }
    int openError = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (tried.file->handle_ >= 0) return OsTemporaryTry::Created;
    return openError == EEXIST ? OsTemporaryTry::NameTaken : OsTemporaryTry::Failed;
  };
  OsCreateTemporary(temporaryName_, finalName_, folder, RandomBits, create, &tries);
  if (handle_ < 0) {
    free(temporaryName_);
    temporaryName_ = nullptr;
    return false;
  }
  replacing_ = exists;
  if (exists) {
    TakeOwnerAndBits(static_cast<int>(handle_), status);
  } else if (copying) {
    TakeOwnerAndBits(static_cast<int>(handle_), modelStatus);
    hasModelTime_ = true;
    modelTime_ = static_cast<int64_t>(modelStatus.st_mtim.tv_sec) * 1000000000 + modelStatus.st_mtim.tv_nsec;
  }
  return true;
}

bool OsOutputFile::Write(const void* bytes, uint64_t length) {
  if (handle_ < 0 || OsFaultDue(OsFault::Write)) return false;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    const uint64_t chunk = std::min(length, MostPerCall);
    ssize_t written = write(static_cast<int>(handle_), from, chunk);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return WriteFailed();
    from += written;
    length -= static_cast<uint64_t>(written);
  }
  return true;
}

bool OsOutputFile::Commit() {
  if (handle_ < 0) return false;
  if (direct_) {
    int result = OsFaultReplaces(OsFault::Close, close(static_cast<int>(handle_)), -1);
    handle_ = -1;
    direct_ = false;
    free(finalName_);
    finalName_ = nullptr;
    return result == 0;
  }
  ReleaseMapping();
  if (hasModelTime_) {
    // After the last write, which would set the time to now.
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modelTime_ / 1000000000 - (modelTime_ % 1000000000 < 0 ? 1 : 0));
    times[1].tv_nsec = static_cast<long>(modelTime_ - static_cast<int64_t>(times[1].tv_sec) * 1000000000);
    futimens(static_cast<int>(handle_), times);
  }
  // When a file is replaced, the data must be on disk before the name points
  // at it, or a crash right after the rename could leave an empty file where
  // the old one was. A new name can lose nothing that existed, so it is not
  // worth the wait (on a disk as long as the write itself).
  bool ok = !replacing_ || OsFaultReplaces(OsFault::Sync, fsync(static_cast<int>(handle_)), -1) == 0;
  ok = OsFaultReplaces(OsFault::Close, close(static_cast<int>(handle_)), -1) == 0 && ok;
  handle_ = -1;
  sigset_t previous;
  BlockInterruptions(&previous);
  if (ok) ok = !OsFaultDue(OsFault::Rename) && rename(temporaryName_, finalName_) == 0;
  if (ok) hasPendingTemporary = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return EndCommit(ok);
}

void OsOutputFile::Discard() {
  ReleaseMapping();
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  direct_ = false;
  hasModelTime_ = false;
  if (temporaryName_ != nullptr) {
    sigset_t previous;
    BlockInterruptions(&previous);
    unlink(temporaryName_);
    hasPendingTemporary = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    free(temporaryName_);
    temporaryName_ = nullptr;
  }
  free(finalName_);
  finalName_ = nullptr;
}
