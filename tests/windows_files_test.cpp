// What only Windows has, in this process: a read-only or locked file under
// the output name, the attributes a replaced file keeps, NUL and the device
// namespace, named pipes as input, outputs written in pieces with positioned
// writes, the cores of the process's affinity, and the DLL loaded and
// unloaded.
#include <gtest/gtest.h>

// windows_support.h brings <windows.h>, which <tlhelp32.h> needs first.
#include "windows_support.h"

#include <tlhelp32.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bryllo/bryllo_c.h"
#include "cli_support.h"
#include "platform/platform.h"
#include "platform/workers.h"

using namespace testing_support;

// ---- Output files in this process ---------------------------------------------

TEST(WindowsOutputFile, ReadOnlyTargetIsRefusedBeforeAnyTemporaryFile) {
  ScratchDir dir;
  WriteFile(dir / "out", OldOutput);
  ASSERT_TRUE(SetFileAttributesW(Wide(dir / "out").c_str(), FILE_ATTRIBUTE_READONLY));
  OsOutputFile file;
  EXPECT_FALSE(file.Create((dir / "out").c_str()));
  // The reason bry names for the refusal.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
  EXPECT_EQ(Text(ReadFile(dir / "out")), OldOutput);
}

TEST(WindowsOutputFile, LockedTargetFailsAtCommitAndIsKept) {
  ScratchDir dir;
  WriteFile(dir / "out", OldOutput);
  Locked lock(dir / "out");
  ASSERT_TRUE(lock.held());
  EXPECT_FALSE(WriteWhole(dir / "out", "new"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
  EXPECT_EQ(Text(ReadFile(dir / "out")), OldOutput);
}

TEST(WindowsOutputFile, ReplacementKeepsHiddenAndSystemAttributes) {
  for (DWORD kept : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
                     DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}}) {
    ScratchDir dir;
    WriteFile(dir / "out", OldOutput);
    ASSERT_TRUE(SetFileAttributesW(Wide(dir / "out").c_str(), kept));
    ASSERT_TRUE(WriteWhole(dir / "out", "new")) << kept;
    EXPECT_EQ(Text(ReadFile(dir / "out")), "new") << kept;
    EXPECT_EQ(GetFileAttributesW(Wide(dir / "out").c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), kept);
  }
}

TEST(WindowsOutputFile, NewFileHasNoAttributesOfItsOwn) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWhole(dir / "out", "new"));
  EXPECT_EQ(GetFileAttributesW(Wide(dir / "out").c_str()) &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
            0u);
}

TEST(WindowsOutputFile, DevicesAreWrittenInPlace) {
  for (const char* device : {"NUL", "nul", "\\\\.\\NUL", "//./NUL"}) {
    OsOutputFile file;
    ASSERT_TRUE(file.Create(device)) << device;
    EXPECT_TRUE(file.Write("anything", 8)) << device;
    EXPECT_TRUE(file.Commit()) << device;
  }
}

// A result of known size on a disk is written in pieces, at their offsets,
// from several threads at once and in any order; it appears only on Commit.
TEST(WindowsOutputFile, ASizedOutputOnADiskTakesPiecesFromEveryThread) {
  constexpr int Threads = 8;
  constexpr size_t PieceBytes = 100003;  // no piece on a sector boundary
  Bytes content(Threads * 5 * PieceBytes);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
  ScratchDir dir;
  WriteFile(dir / "out", OldOutput);
  OsOutputFile file;
  ASSERT_EQ(file.CreateSized((dir / "out").c_str(), content.size()), OsOutputFile::Way::Pieces);
  std::vector<std::thread> threads;
  std::vector<char> written(Threads, 0);
  for (int k = 0; k < Threads; ++k)
    threads.emplace_back([&, k] {
      bool ok = true;
      // Each thread its own pieces, last first, interleaved with the others'.
      for (size_t piece = content.size() / PieceBytes - 1 - k;; piece -= Threads) {
        ok = file.WriteAt(piece * PieceBytes, content.data() + piece * PieceBytes, PieceBytes) && ok;
        if (piece < Threads) break;
      }
      written[k] = ok;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(written, std::vector<char>(Threads, 1));
  EXPECT_EQ(Text(ReadFile(dir / "out")), OldOutput);
  ASSERT_TRUE(file.Commit());
  EXPECT_TRUE(ReadFile(dir / "out") == content);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

// A device or a named pipe takes the result in order, at the saving stage:
// sizing it opens nothing (a pipe's reader sees no connection), and nothing
// is made beside it.
TEST(WindowsOutputFile, ASizedOutputToADeviceOrPipeOpensNothing) {
  std::random_device random;
  const std::string pipe = "\\\\.\\pipe\\bryllo-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(random());
  HANDLE server = CreateNamedPipeW(Wide(pipe).c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 1 << 16, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const std::string& name : {std::string("NUL"), std::string("\\\\.\\NUL"), pipe}) {
    OsOutputFile file;
    EXPECT_EQ(file.CreateSized(name.c_str(), 1 << 20), OsOutputFile::Way::InMemory) << name;
  }
  // Still waiting for its first writer.
  OVERLAPPED connect{};
  connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ConnectNamedPipe(server, &connect));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  CancelIo(server);
  CloseHandle(connect.hEvent);
  CloseHandle(server);
}

// ---- Input files in this process ----------------------------------------------

TEST(WindowsInputFile, NulIsAnEmptyStream) {
  OsBlock block;
  EXPECT_EQ(OsReadWholeFile("NUL", 0xFFFFFFFFu, &block), OsReadResult::Ok);
  EXPECT_TRUE(block);
  EXPECT_EQ(block.size(), 0u);
}

TEST(WindowsInputFile, NamedPipeIsReadToItsEnd) {
  std::random_device random;
  const std::string name = "\\\\.\\pipe\\bryllo-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(random());
  // More than one read's worth, so the stream grows its block.
  std::string sent;
  for (int i = 0; sent.size() < (3u << 20); ++i) sent += "piece " + std::to_string(i) + "\n";
  HANDLE server = CreateNamedPipeW(Wide(name).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 0,
                                   0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::thread writer([&] {
    ConnectNamedPipe(server, nullptr);
    DWORD written = 0;
    for (size_t at = 0; at < sent.size(); at += written)
      if (!WriteFile(server, sent.data() + at, static_cast<DWORD>(sent.size() - at), &written, nullptr)) break;
    FlushFileBuffers(server);
    CloseHandle(server);
  });
  OsBlock block;
  const OsReadResult result = OsReadWholeFile(name.c_str(), 0xFFFFFFFFu, &block);
  writer.join();
  ASSERT_EQ(result, OsReadResult::Ok);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(block.data()), block.size()) == sent);
}

// ---- Cores -----------------------------------------------------------------------

// Every parallel stage takes the cores the process may run on, as `start
// /affinity` or a job object sets them, not every core of the machine.
TEST(WindowsCores, TheCoresFollowTheProcessAffinity) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  DWORD_PTR lowest = process & (~process + 1);
  DWORD_PTR two = lowest | ((process & ~lowest) & (~(process & ~lowest) + 1));
  for (DWORD_PTR mask : {lowest, two, process}) {
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mask));
    EXPECT_EQ(bryllo::detail::UsableCores(), std::popcount(static_cast<uint64_t>(mask))) << mask;
  }
  SetProcessAffinityMask(GetCurrentProcess(), process);
}

// ---- The DLL -----------------------------------------------------------------------

namespace {
int ThreadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

template <class Function>
Function Find(HMODULE dll, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// 0 when 16 MiB of varied bytes round-trip through the DLL's C functions,
// on every core (a thread per MiB).
int RoundTripSixteenMiB(HMODULE dll) {
  const auto bound = Find<decltype(&bryllo_compress_bound)>(dll, "bryllo_compress_bound");
  const auto compress = Find<decltype(&bryllo_compress)>(dll, "bryllo_compress");
  const auto restore = Find<decltype(&bryllo_restore)>(dll, "bryllo_restore");
  if (bound == nullptr || compress == nullptr || restore == nullptr) return 1;
  Bytes input(size_t{16} << 20);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>((i * i) >> 11 ^ i >> 3);
  Bytes container(bound(input.size())), restored(input.size());
  size_t containerSize = 0, restoredSize = 0;
  if (compress(input.data(), input.size(), container.data(), container.size(), &containerSize) != BRYLLO_OK) return 2;
  if (restore(container.data(), containerSize, restored.data(), restored.size(), &restoredSize) != BRYLLO_OK) return 3;
  return restoredSize == input.size() && restored == input ? 0 : 4;
}
}  // namespace

// Each cycle loads bryllo.dll, uses it on every core and unloads it: the
// DLL is gone afterwards, the process has the threads it had before, and
// the next cycle loads it afresh.
TEST(WindowsDll, LoadUseUnloadCyclesLeaveNoThreads) {
  const std::wstring path = Wide(BRYLLO_DLL);
  const std::wstring name = std::filesystem::path(path).filename().wstring();
  ASSERT_EQ(GetModuleHandleW(name.c_str()), nullptr);
  const int before = ThreadsOfThisProcess();
  ASSERT_GT(before, 0);
  for (int round = 0; round < 4; ++round) {
    HMODULE dll = LoadLibraryW(path.c_str());
    ASSERT_NE(dll, nullptr) << "cycle " << round;
    EXPECT_EQ(RoundTripSixteenMiB(dll), 0) << "cycle " << round;
    ASSERT_TRUE(FreeLibrary(dll)) << "cycle " << round;
    EXPECT_EQ(GetModuleHandleW(name.c_str()), nullptr) << "cycle " << round;
    EXPECT_EQ(ThreadsOfThisProcess(), before) << "cycle " << round;
  }
}
