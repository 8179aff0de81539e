// What names stand for on POSIX: their kind, whether two are one file,
// their removal, and the system's reason for the last failure. Each call
// follows links to the object at their end, as opening the name would.
#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

OsNameKind OsKindOf(const char* name) {
  struct stat status {};
  if (stat(name, &status) != 0) return errno == ENOENT ? OsNameKind::Missing : OsNameKind::Other;
  if (S_ISREG(status.st_mode)) return OsNameKind::Regular;
  if (S_ISDIR(status.st_mode)) return OsNameKind::Folder;
  return OsNameKind::Other;
}

OsNameKind OsKindOfStandardInput() {
  struct stat status {};
  if (fstat(STDIN_FILENO, &status) != 0) return OsNameKind::Missing;
  return S_ISREG(status.st_mode) ? OsNameKind::Regular : OsNameKind::Other;
}

bool OsSameFile(const char* first, const char* second) {
  struct stat a {}, b {};
  return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool OsRemoveFile(const char* name) { return unlink(name) == 0; }

const char* OsFailureReason() { return strerror(errno); }
