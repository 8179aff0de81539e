// The parent's side of a pipe that feeds a child on POSIX systems: writes
// that go through whole however short each one is, and a child fed and
// waited for.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace testing_support {

// Writes all `length` bytes, however short each write is; false when one
// failed, as it does when the pipe has no reader left.
inline bool WriteAll(int descriptor, const uint8_t* bytes, size_t length) {
  for (size_t done = 0; done < length;) {
    const ssize_t got = write(descriptor, bytes + done, length - done);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The parent's side of a child that reads a pipe: `feed` writes to the
// pipe's end `to` (false when a write failed), with SIGPIPE ignored, as a
// child that gave up leaves the pipe without a reader; then the end is
// closed and the child waited for.
struct Fed {
  bool written;
  int status;  // the child's wait status
};
template <class Feed>
Fed FeedChild(pid_t pid, int to, Feed feed) {
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  const bool written = feed(to);
  close(to);
  signal(SIGPIPE, previous);
  int status = 0;
  waitpid(pid, &status, 0);
  return {written, status};
}

}  // namespace testing_support
