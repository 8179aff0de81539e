// The library inside someone else's process: a forked child calls it as its
// parent did, whether the fork came between two calls or in the middle of
// another thread's stage, and a shared object that embeds it is loaded and
// unloaded again and again without leaving threads behind or breaking the
// process. POSIX only: fork and dlopen.
#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bryllo/bryllo.h"
#include "gate.h"
#include "platform/workers.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Varied(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * i) >> 9 ^ i >> 4);
  return bytes;
}

Bytes CompressOnFourThreads(const Bytes& input) {
  bryllo::Options options;
  options.threads = 4;
  Bytes container;
  EXPECT_EQ(bryllo::Compress(input, container, options), bryllo::Status::Ok);
  return container;
}

// The child's exit code, or -1 when it died of a signal or was still
// running after two minutes (then it is killed): a hang fails the test
// instead of stopping the suite.
int ChildResult(pid_t child) {
  int status = 0;
  for (int wait = 0; wait < 12000; ++wait) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

// Runs `body` in a forked child; its result is the child's exit code.
template <typename Body>
int InChild(Body body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  return child < 0 ? -1 : ChildResult(child);
}

int ThreadsOfThisProcess() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}


}  // namespace

TEST(Fork, AChildCompressesAfterItsParentUsedThreads) {
  const Bytes input = Varied(8 << 20);
  const Bytes expected = CompressOnFourThreads(input);
  EXPECT_EQ(InChild([&] { return CompressOnFourThreads(input) == expected ? 0 : 1; }), 0);
  // And the parent's workers still serve the parent.
  EXPECT_EQ(CompressOnFourThreads(input), expected);
}

TEST(Fork, AChildCompressesWhileAnotherThreadOfItsParentRunsAStage) {
  const Bytes input = Varied(8 << 20);
  const Bytes expected = CompressOnFourThreads(input);
  testing_support::Gate gate;
  std::thread busy([&] { bryllo::detail::RunParallel(4, testing_support::WaitAtGate, &gate); });
  gate.AwaitInside(4);
  const int child = InChild([&] { return CompressOnFourThreads(input) == expected ? 0 : 1; });
  gate.Open();
  busy.join();
  EXPECT_EQ(child, 0);
}

// Each cycle loads the plugin and with it the shared library, round-trips
// 16 MiB on four threads, and unloads both: afterwards the library is gone,
// the process has the threads it had before, and it can still start a
// program and fork.
TEST(Unload, LoadCompressUnloadCyclesLeaveNoThreadsAndAWorkingProcess) {
  const int before = ThreadsOfThisProcess();
  ASSERT_GT(before, 0);
  auto cycle = [] {
    void* plugin = dlopen(BRYLLO_UNLOAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) return 10;
    auto roundTrip = reinterpret_cast<int (*)(unsigned)>(dlsym(plugin, "RoundTripSixteenMiB"));
    const int result = roundTrip == nullptr ? 11 : roundTrip(4);
    if (dlclose(plugin) != 0) return 12;
    void* stillLoaded = dlopen(BRYLLO_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (stillLoaded != nullptr) {
      dlclose(stillLoaded);
      return 13;
    }
    return result;
  };
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(cycle(), 0) << "cycle " << round << ": " << dlerror();
    EXPECT_EQ(ThreadsOfThisProcess(), before) << "cycle " << round;
    EXPECT_EQ(std::system("true"), 0) << "cycle " << round;
  }
  EXPECT_EQ(InChild([&] { return cycle() == 0 && std::system("true") == 0 ? 0 : 1; }), 0);
}
