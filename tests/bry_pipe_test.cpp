// bry reading a member from a pipe whose writer sends it in pieces: the
// check record after the container may arrive in parts, and bry waits for
// all 24 bytes of it before it judges the record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "bry_shell.h"
#include "bryllo/bryllo.h"
#include "pipe_feed.h"

using namespace testing_support;

namespace {

// Waits until the reader of the pipe whose write end is `to` has taken
// every byte written so far (FIONREAD counts the bytes still in a pipe, at
// either end), or has gone. A wait for the reader's progress, never for a
// time: the reader then holds those bytes and no more.
void WaitUntilRead(int to) {
  for (;;) {
    int waiting = 0;
    if (ioctl(to, FIONREAD, &waiting) != 0 || waiting == 0) return;
    pollfd end{to, 0, 0};
    if (poll(&end, 1, 0) == 1 && (end.revents & POLLERR) != 0) return;  // no reader left
    usleep(1000);
  }
}

struct Piped {
  int status = -1;  // the exit status, or -1 when ended by a signal
  std::string out, err;
};

// Runs bry with `words`, its standard input a pipe that gets `member` in
// two writes: everything but the last `held` bytes, then, once bry has read
// all of that, the rest.
Piped PipeInTwoParts(const ScratchDir& dir, const std::vector<std::string>& words, const std::string& member,
                     size_t held) {
  const std::string out = dir / "out", err = dir / "err";
  // Made before the fork: the child only opens, moves descriptors and
  // starts bry, as a child of a process with threads may.
  std::vector<char*> argv = {const_cast<char*>("bry")};
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[1]);
    const int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (outFile < 0 || errFile < 0 || dup2(ends[0], 0) < 0 || dup2(outFile, 1) < 0 || dup2(errFile, 2) < 0) _exit(120);
    close(ends[0]);
    close(outFile);
    close(errFile);
    execv(BRY_BINARY, argv.data());
    _exit(121);
  }
  close(ends[0]);
  const auto* bytes = reinterpret_cast<const uint8_t*>(member.data());
  const Fed fed = FeedChild(pid, ends[1], [&](int to) {
    if (!WriteAll(to, bytes, member.size() - held)) return false;
    WaitUntilRead(to);
    return WriteAll(to, bytes + member.size() - held, held);
  });
  Piped piped;
  piped.status = WIFEXITED(fed.status) ? WEXITSTATUS(fed.status) : -1;
  piped.out = Text(ReadFile(out));
  piped.err = Text(ReadFile(err));
  return piped;
}

std::string Drawn(size_t length, uint32_t seed, unsigned values) {
  std::mt19937 random(seed);
  std::string text(length, '\0');
  for (char& c : text) c = static_cast<char>(random() % values);
  return text;
}

}  // namespace

// The container comes whole, and its check record's first bytes with it;
// the rest of the record comes only after bry has read those. Cut inside
// the record's signature, after it and one byte short of its end, the
// record is the member's, and the member restores and tests as from a file.
TEST(BryPipe, ACheckRecordArrivingInPartsIsTheMembersRecord) {
  const std::string large = Drawn(300000, 5, 40);
  for (const std::string* text : {&Notes, &large})
    for (size_t sent : {1, 3, 4, 12, 23}) {
      const std::string member = BryMember(*text);
      const size_t held = bryllo::CheckRecordBytes - sent;
      const std::string label = std::to_string(text->size()) + " bytes, " + std::to_string(sent) + " of the record first";
      ScratchDir dir;
      const Piped restored = PipeInTwoParts(dir, {"-dc"}, member, held);
      EXPECT_EQ(restored.status, 0) << label << "\n" << restored.err;
      EXPECT_TRUE(restored.out == *text) << label;
      EXPECT_EQ(restored.err, "") << label;
      const Piped tested = PipeInTwoParts(dir, {"-t"}, member, held);
      EXPECT_EQ(tested.status, 0) << label << "\n" << tested.err;
      EXPECT_EQ(tested.out + tested.err, "") << label;
    }
}
