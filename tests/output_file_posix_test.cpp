// How output files replace what stands under their name, and how input is
// read, on POSIX systems: permission bits, symbolic links, devices, FIFOs
// and interruptions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bryllo/bryllo.h"
#include "cli_support.h"
#include "container_builder.h"
#include "fileio/output.h"
#include "pipe_feed.h"
#include "platform/platform.h"
#include "platform/workers.h"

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

// The name is taken by a folder with files in it after the output was
// created, for a new name and for a file being replaced: the rename really
// fails, the commit says so, and no temporary file is left beside the folder.
TEST(OutputFile, ANameTakenByAFolderMeanwhileFailsTheCommit) {
  for (bool replacing : {false, true}) {
    ScratchDir dir;
    if (replacing) WriteFile(dir / "out", std::string("old"));
    OsOutputFile file;
    ASSERT_TRUE(file.Create((dir / "out").c_str())) << replacing;
    ASSERT_TRUE(file.Write("new", 3)) << replacing;
    if (replacing) {
      ASSERT_EQ(unlink((dir / "out").c_str()), 0);
    }
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    WriteFile(dir / "out/inside", std::string("kept"));
    EXPECT_FALSE(file.Commit()) << replacing;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"}) << replacing;
    EXPECT_EQ(Text(ReadFile(dir / "out/inside")), "kept") << replacing;
  }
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

// A link's text names its target from the link's own folder, also when the
// name given has no folder in it.
TEST(OutputFile, RelativeLinkByABareNameReplacesItsTarget) {
  ScratchDir dir;
  WriteFile(dir / "target", std::string("old"));
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const bool written = WriteWhole("link", "new");
  ASSERT_EQ(chdir(before), 0);
  EXPECT_TRUE(written);
  struct stat status {};
  lstat((dir / "link").c_str(), &status);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(Text(ReadFile(dir / "target")), "new");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"link", "target"}));
}

TEST(OutputFile, DeviceIsWrittenInPlaceNeverRenamedOver) {
  ASSERT_TRUE(WriteWhole("/dev/null", "anything"));
  struct stat status {};
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  // Closing a device is its last write, and a failure there is one.
  OsOutputFile device;
  ASSERT_TRUE(device.Create("/dev/null"));
  ASSERT_TRUE(device.Write("x", 1));
  OsInjectFault(OsFault::Close, 1);
  EXPECT_FALSE(device.Commit());
  OsClearFaults();
}

// A result made in pieces asks for no more threads than its writes can
// use, and never for more than the process has cores: on one core, one.
TEST(OutputFile, PiecesAskForNoMoreThreadsThanTheCores) {
  ScratchDir dir;
  cpu_set_t every;
  ASSERT_EQ(sched_getaffinity(0, sizeof every, &every), 0);
  int first = 0;
  while (!CPU_ISSET(first, &every)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  Output single;
  const bryllo::Status prepared = PrepareOutput((dir / "one").c_str(), nullptr, 1 << 20, RestorePiecesThreads, &single);
  ASSERT_EQ(sched_setaffinity(0, sizeof every, &every), 0);
  ASSERT_EQ(prepared, bryllo::Status::Ok);
  // One core never maps the output: its page faults would cost more than
  // writing the bytes.
  ASSERT_EQ(single.way, OsOutputFile::Way::Pieces);
  EXPECT_EQ(single.threads, 1u);

  Output everyCore;
  ASSERT_EQ(PrepareOutput((dir / "all").c_str(), nullptr, 1 << 20, CompressPiecesThreads, &everyCore),
            bryllo::Status::Ok);
  const unsigned cores = static_cast<unsigned>(bryllo::detail::UsableCores());
  EXPECT_EQ(everyCore.threads,
            everyCore.way == OsOutputFile::Way::Pieces ? std::min(CompressPiecesThreads, cores) : 0u);
}

// Opening a FIFO for writing waits for its reader, and closing it ends the
// reader's input; so only the saving stage opens one. Asking for a sized
// output on a FIFO opens nothing.
TEST(OutputFile, ASizedOutputNeverOpensAFifo) {
  ScratchDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader that is there, so a writer's open would not wait.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN | IN_CLOSE), 0);
  OsOutputFile file;
  EXPECT_EQ(file.CreateSized(fifo.c_str(), 4 << 20), OsOutputFile::Way::InMemory);
  alignas(inotify_event) char events[4096];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "the FIFO was opened";
  close(watch);
  close(reader);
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

// Reading a stream takes memory twice: the empty block, then its first
// megabyte. Giving back what the stream did not fill takes none, so a fault
// of every allocation after those two leaves the read whole.
TEST(InputFile, AStreamBlockShrinksWithoutTakingMemory) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::thread writer([&] { WriteFile(dir / "fifo", std::string("abracadabra")); });
  OsBlock block;
  OsInjectFault(OsFault::Allocation, 3, 100);
  EXPECT_EQ(OsReadWholeFile((dir / "fifo").c_str(), 0xFFFFFFFFu, &block), OsReadResult::Ok);
  OsClearFaults();
  writer.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()), block.size()), "abracadabra");
}

namespace {
uint8_t PatternByte(uint64_t k) { return static_cast<uint8_t>(k ^ (k >> 11) ^ (k >> 19)); }

// The process's address space now, from /proc/self/statm.
uint64_t AddressSpaceBytes() {
  FILE* statm = fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (statm == nullptr || fscanf(statm, "%llu", &pages) != 1) pages = 0;
  if (statm != nullptr) fclose(statm);
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// A thread that writes `bytes` to the pipe and closes its end; it stops
// early when the pipe has no reader left.
std::thread WriteAndClose(int descriptor, const Bytes& bytes) {
  return std::thread([descriptor, &bytes] {
    WriteAll(descriptor, bytes.data(), bytes.size());
    close(descriptor);
  });
}

// Reads the pipe to its end; the number of bytes that were left in it.
uint64_t ReadToTheEnd(int descriptor) {
  uint64_t left = 0;
  char rest[1 << 16];
  for (ssize_t got; (got = read(descriptor, rest, sizeof rest)) > 0;) left += static_cast<uint64_t>(got);
  return left;
}
}  // namespace

// A pipe's bytes, whose count shows only at their end, go into one block
// that grows in place: a child whose address space may grow by 160 MiB
// reads 100 MiB from a pipe whole (the block reaches 128 MiB), where a
// larger block and a copy into an exact one would need 228 MiB.
TEST(InputFile, APipeGrowsOneBlockWithoutACopy) {
#if defined(__SANITIZE_THREAD__)
  // The threads that touch the block's pages take ThreadSanitizer's
  // memory of their own, which the limit would count.
  GTEST_SKIP() << "ThreadSanitizer's memory per thread counts against the limit";
#endif
  constexpr uint64_t Size = (uint64_t{100} << 20) + 12345;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string name = "/dev/fd/" + std::to_string(ends[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[1]);
    const rlimit limit{AddressSpaceBytes() + (uint64_t{160} << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(120);
    OsBlock input;
    if (OsReadWholeFile(name.c_str(), 0xFFFFFFFFu, &input) != OsReadResult::Ok) _exit(121);
    if (input.size() != Size) _exit(122);
    for (uint64_t k = 0; k < Size; ++k)
      if (input.data()[k] != PatternByte(k)) _exit(123);
    // The reader asked for a pipe of a MiB, as far as the system allows one.
    long most = 1 << 20;
    if (FILE* max = fopen("/proc/sys/fs/pipe-max-size", "r")) {
      if (fscanf(max, "%ld", &most) != 1) most = 1 << 20;
      fclose(max);
    }
    if (fcntl(ends[0], F_GETPIPE_SZ) < std::min(most, 1L << 20)) _exit(124);
    _exit(0);
  }
  close(ends[0]);
  const Fed fed = FeedChild(pid, ends[1], [](int to) {
    std::vector<uint8_t> piece(1 << 20);
    for (uint64_t at = 0; at < Size; at += piece.size()) {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(piece.size(), Size - at));
      for (size_t k = 0; k < length; ++k) piece[k] = PatternByte(at + k);
      if (!WriteAll(to, piece.data(), length)) return false;
    }
    return true;
  });
  EXPECT_TRUE(fed.written);
  ASSERT_TRUE(WIFEXITED(fed.status)) << "ended by signal " << WTERMSIG(fed.status);
  EXPECT_EQ(WEXITSTATUS(fed.status), 0) << "120: no limit, 121: not read, 122: another size, 123: other bytes, 124: the pipe kept its size";
}

// A restore from a pipe holds a window of the words, never the result: a
// child whose address space may grow by 256 MiB restores a container of 1
// GiB (a two-value tree, one bit a byte) read from a pipe in pieces. The
// sanitizers keep freed memory and map shadows of their own, which such a
// limit would count.
TEST(InputFile, ARestoreFromAPipeRunsInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory counts against the limit";
#endif
  constexpr uint64_t Restored = uint64_t{1} << 30;
  using namespace container_builder;
  const Bytes head = Header(/*size=*/static_cast<uint32_t>(Restored), /*nodes=*/3) + Internal(257, 'a', 'b') +
                     Leaf('a') + Leaf('b');
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[1]);
    const rlimit limit{AddressSpaceBytes() + (uint64_t{256} << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(120);
    struct Counted {
      uint64_t bytes = 0;
      bool allA = true;
    } counted;
    const bryllo::Sink sink{[](void* context, uint64_t, const uint8_t* data, size_t length) {
                              auto* c = static_cast<Counted*>(context);
                              c->bytes += length;
                              c->allA = c->allA && data[0] == 'a' && data[length - 1] == 'a';
                              return true;
                            },
                            &counted};
    bryllo::Options options;
    options.threads = 4;
    bryllo::RestoreStream stream;
    if (bryllo::BeginRestoreStream(stream, sink, options) != bryllo::Status::Ok) _exit(121);
    std::vector<uint8_t> piece(1 << 20);
    for (int64_t got; (got = OsReadSome(ends[0], piece.data(), piece.size())) > 0;)
      if (bryllo::ContinueRestoreStream(stream, {piece.data(), static_cast<size_t>(got)}) != bryllo::Status::Ok)
        _exit(122);
    if (bryllo::EndRestoreStream(stream) != bryllo::Status::Ok) _exit(123);
    _exit(counted.bytes == Restored && counted.allA ? 0 : 124);
  }
  close(ends[0]);
  // The header and the tree, then a zero bit ('a') for every byte.
  const Fed fed = FeedChild(pid, ends[1], [&head](int to) {
    if (!WriteAll(to, head.data(), head.size())) return false;
    const std::vector<uint8_t> zeros(1 << 20, 0);
    for (uint64_t left = Restored / 8; left > 0; left -= std::min<uint64_t>(left, zeros.size()))
      if (!WriteAll(to, zeros.data(), static_cast<size_t>(std::min<uint64_t>(left, zeros.size())))) return false;
    return true;
  });
  EXPECT_TRUE(fed.written);
  ASSERT_TRUE(WIFEXITED(fed.status)) << "ended by signal " << WTERMSIG(fed.status);
  EXPECT_EQ(WEXITSTATUS(fed.status), 0) << "120: no limit, 121: no start, 122: refused, 123: not all, 124: other bytes";
}

// A pipe is read to one byte past the size limit and no further, below the
// first block's size and past it: the limit's size is read whole, more is
// too large, and what follows the byte past the limit stays in the pipe.
TEST(InputFile, APipePastTheSizeLimitIsTooLarge) {
  constexpr uint64_t MiB = uint64_t{1} << 20;
  struct Case {
    uint64_t limit, size;
    OsReadResult result;
  };
  const Case cases[] = {{99, 0, OsReadResult::Ok},
                        {99, 99, OsReadResult::Ok},
                        {99, 100, OsReadResult::TooLarge},
                        {99, 3 * MiB, OsReadResult::TooLarge},
                        {MiB + 5, MiB + 5, OsReadResult::Ok},
                        {MiB + 5, 3 * MiB, OsReadResult::TooLarge},
                        {2 * MiB, 2 * MiB, OsReadResult::Ok},
                        {2 * MiB, 2 * MiB + 1, OsReadResult::TooLarge}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Bytes sent(c.size);
    for (uint64_t k = 0; k < c.size; ++k) sent[k] = PatternByte(k);
    std::thread writer = WriteAndClose(ends[1], sent);
    OsBlock block;
    const OsReadResult result = OsReadWholeFile(("/dev/fd/" + std::to_string(ends[0])).c_str(), c.limit, &block);
    // The rest of the pipe, which also lets the writer finish.
    const uint64_t left = ReadToTheEnd(ends[0]);
    writer.join();
    close(ends[0]);
    EXPECT_EQ(result, c.result) << name;
    if (c.result == OsReadResult::Ok) {
      EXPECT_TRUE(block) << name;
      EXPECT_TRUE(Bytes(block.data(), block.data() + block.size()) == sent) << name;
    } else {
      EXPECT_FALSE(block) << name;
      EXPECT_EQ(left, c.size - (c.limit + 1)) << name;
    }
  }
}

// No memory at any of a pipe's blocks, the first or one that grows: the
// read fails as out of memory, with no block.
TEST(InputFile, APipeWithoutMemoryGivesNoBlock) {
  // More than 1 MiB, so the block grows once.
  const Bytes sent((3 << 19) + 7, 'p');
  for (unsigned allocation : {1u, 2u, 3u}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer = WriteAndClose(ends[1], sent);
    OsBlock block;
    OsInjectFault(OsFault::Allocation, allocation);
    const OsReadResult result = OsReadWholeFile(("/dev/fd/" + std::to_string(ends[0])).c_str(), 0xFFFFFFFFu, &block);
    OsClearFaults();
    ReadToTheEnd(ends[0]);
    writer.join();
    close(ends[0]);
    EXPECT_EQ(result, OsReadResult::NoMemory) << "allocation " << allocation;
    EXPECT_FALSE(block) << "allocation " << allocation;
  }
}

// A device written in place whose close fails: the commit says so.
TEST(OutputFile, ADeviceThatFailsToCloseFailsTheCommit) {
  OsOutputFile file;
  ASSERT_TRUE(file.Create("/dev/null"));
  ASSERT_TRUE(file.Write("abracadabra", 11));
  OsInjectFault(OsFault::Close, 1);
  const bool committed = file.Commit();
  OsClearFaults();
  EXPECT_FALSE(committed);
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
