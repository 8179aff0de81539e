// How output files replace what stands under their name, and how input is
// read: permission bits, symbolic links, devices, FIFOs and interruptions.
#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "platform/platform.h"

using namespace testing_support;

namespace {
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

bool WriteWhole(const std::string& name, const std::string& content) {
  OsOutputFile file;
  return file.Create(name.c_str()) && file.Write(content.data(), content.size()) && file.Commit();
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
}  // namespace

TEST(OutputFile, ReplacedFileKeepsItsPermissionBits) {
  ScratchDir dir;
  WriteFile(dir / "out", std::string("old"));
  chmod((dir / "out").c_str(), 0640);
  ASSERT_TRUE(WriteWhole(dir / "out", "new"));
  EXPECT_EQ(Text(ReadFile(dir / "out")), "new");
  EXPECT_EQ(ModeOf(dir / "out"), 0640u);
}

TEST(OutputFile, NewFileGetsTheUsualBitsNotPrivateOnes) {
  ScratchDir dir;
  mode_t previous = umask(022);
  bool written = WriteWhole(dir / "out", "new");
  umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(ModeOf(dir / "out"), 0644u);
}

TEST(OutputFile, SymbolicLinkReplacesTheFileItPointsTo) {
  ScratchDir dir;
  mkdir((dir / "real").c_str(), 0755);
  WriteFile(dir / "real/target", std::string("old"));
  ASSERT_EQ(symlink("real/target", (dir / "link").c_str()), 0);
  ASSERT_TRUE(WriteWhole(dir / "link", "new"));
  struct stat status {};
  lstat((dir / "link").c_str(), &status);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(Text(ReadFile(dir / "real/target")), "new");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"link", "real"}));
}

TEST(OutputFile, DeviceIsWrittenInPlaceNeverRenamedOver) {
  ASSERT_TRUE(WriteWhole("/dev/null", "anything"));
  struct stat status {};
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

TEST(OutputFile, DiscardLeavesTheOldFileAndNoTemporary) {
  ScratchDir dir;
  WriteFile(dir / "out", std::string("old"));
  {
    OsOutputFile file;
    ASSERT_TRUE(file.Create((dir / "out").c_str()));
    ASSERT_TRUE(file.Write("new", 3));
    EXPECT_EQ(dir.Names().size(), 2u);  // the temporary file beside it
  }
  EXPECT_EQ(Text(ReadFile(dir / "out")), "old");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

TEST(InputFile, FifoIsReadToItsEnd) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::thread writer([&] { WriteFile(dir / "fifo", std::string("abracadabra")); });
  OsBlock block;
  EXPECT_EQ(OsReadWholeFile((dir / "fifo").c_str(), 0xFFFFFFFFu, &block), OsReadResult::Ok);
  writer.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()), block.size()), "abracadabra");
}

TEST(InputFile, SizeLimitIsEnforced) {
  ScratchDir dir;
  WriteFile(dir / "in", Bytes(100, 'x'));
  OsBlock block;
  EXPECT_EQ(OsReadWholeFile((dir / "in").c_str(), 99, &block), OsReadResult::TooLarge);
  EXPECT_FALSE(block);
  EXPECT_EQ(OsReadWholeFile((dir / "in").c_str(), 100, &block), OsReadResult::Ok);
  EXPECT_EQ(block.size(), 100u);
}

TEST(InputFile, EmptyFileGivesAnEmptyBlock) {
  ScratchDir dir;
  WriteFile(dir / "in", Bytes{});
  OsBlock block;
  EXPECT_EQ(OsReadWholeFile((dir / "in").c_str(), 0xFFFFFFFFu, &block), OsReadResult::Ok);
  EXPECT_TRUE(block);
  EXPECT_EQ(block.size(), 0u);
}

// A large file is read in pieces on several threads (when the machine has
// them): every byte lands in its place, also at the piece boundaries.
TEST(InputFile, LargeFileIsReadExactly) {
  ScratchDir dir;
  Bytes contents(23 * 1000 * 1000 + 7);
  uint32_t state = 12345;
  for (uint8_t& b : contents) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 24);
  }
  WriteFile(dir / "in", contents);
  OsBlock block;
  ASSERT_EQ(OsReadWholeFile((dir / "in").c_str(), 0xFFFFFFFFu, &block), OsReadResult::Ok);
  ASSERT_EQ(block.size(), contents.size());
  EXPECT_EQ(memcmp(block.data(), contents.data(), contents.size()), 0);
}

TEST(Interruption, SigintWhileBlockedOnAFifoStopsPromptlyLeavingNothing) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (chdir(dir.path().c_str()) != 0) _exit(120);
    execl(BRYLLO_BINARY, BRYLLO_BINARY, "fifo", "out", static_cast<char*>(nullptr));
    _exit(121);
  }
  // The child blocks opening the FIFO for reading; no writer ever comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"fifo"});
}

TEST(Interruption, SigtermWhileWritingRemovesTheTemporaryFile) {
  ScratchDir dir;
  WriteFile(dir / "out", std::string("old"));
  pid_t child = fork();
  if (child == 0) {
    OsOutputFile file;
    if (!file.Create((dir / "out").c_str()) || !file.Write("partial", 7)) _exit(1);
    raise(SIGTERM);
    _exit(2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
  EXPECT_EQ(Text(ReadFile(dir / "out")), "old");
}
