// What only Windows has: a read-only or locked file under the output name,
// the attributes a replaced file keeps, NUL and the device namespace,
// named pipes as input, outputs written in pieces with positioned writes,
// faults in a mapped input, the cores of the process's affinity, the DLL
// loaded and unloaded, a null standard output handle, and Ctrl-C in the
// console while the output is being saved.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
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
#include "console/console.h"
#include "memory_codec.h"
#include "platform/platform.h"
#include "platform/workers.h"
#include "process.h"
#include "runs/runs.h"

using namespace testing_support;

namespace {

std::wstring Wide(const std::string& name) { return PathOf(name).wstring(); }

bool WriteWhole(const std::string& name, const std::string& content) {
  OsOutputFile file;
  return file.Create(name.c_str()) && file.Write(content.data(), content.size()) && file.Commit();
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Transcript(const RunResult& run) { return MaskTimes(AfterBanner(run.output)); }

const std::string OldOutput = "the old output, which must survive\n";

const std::string CompressProgress = "-> Compression Mode...\n" + CompressStages;

// The file held open by this process, with read sharing only, as an editor
// or a virus scanner may hold it: it cannot be deleted or renamed over.
class Locked {
 public:
  explicit Locked(const std::string& name)
      : handle_(CreateFileW(Wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Locked() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

}  // namespace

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

// ---- Faults in a mapped input -------------------------------------------------

namespace {

std::string ThisProgram() {
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  return NameOf(std::filesystem::path(std::wstring(path, length)));
}

const wchar_t* const FaultFolderVariable = L"BRYLLO_TEST_FAULT_FOLDER";
const wchar_t* const FaultKindVariable = L"BRYLLO_TEST_FAULT_KIND";
constexpr int PassedOn = 7;  // the exit code of a fault that the program's handler let pass

std::string Variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return length == 0 || length >= 32768 ? std::string() : NameOf(std::filesystem::path(std::wstring(value, length)));
}

// The handler that a fault reaches when the program's own passes it on.
LONG CALLBACK EndPassedOn(EXCEPTION_POINTERS*) {
  TerminateProcess(GetCurrentProcess(), PassedOn);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Cuts the file short from outside wine, as a Linux program would; false
// where that cannot be done (on Windows, which has no such program, and
// refuses to cut short a file that is mapped).
bool CutShortFromLinux(const std::string& name) {
  using UnixName = char* (*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* path = unixName == nullptr ? nullptr : unixName(Wide(name).c_str());
  if (path == nullptr) return false;
  std::string line = std::string("/usr/bin/truncate -s 0 ") + path;
  HeapFree(GetProcessHeap(), 0, path);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA("Z:\\usr\\bin\\truncate", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                      &process))
    return false;
  // Wine gives no handle that waits for a Linux program: the file is looked
  // at until the cut shows, for at most a minute.
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  for (int wait = 0; wait < 6000; ++wait) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(Wide(name).c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow == 0 &&
        data.nFileSizeHigh == 0)
      return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

// Not a test of its own: the child of the next test. With the runs' report
// of mapped faults set up, it maps the input, has an output under
// construction, and faults as the kind in its environment says. Every kind
// ends the process; returning gives exit code 0 and fails the test.
TEST(WindowsMappedInput, DISABLED_FaultWhileMapped) {
  const std::string folder = Variable(FaultFolderVariable);
  const std::string kind = Variable(FaultKindVariable);
  ASSERT_FALSE(folder.empty());
  if (InitConsole() != 1) TerminateProcess(GetCurrentProcess(), 120);
  ReportMappedFaults();
  AddVectoredExceptionHandler(0, EndPassedOn);
  OsBlock input;
  MEMORY_BASIC_INFORMATION region{};
  if (OsReadWholeFile((folder + "/in").c_str(), 0xFFFFFFFFu, &input) != OsReadResult::Ok ||
      VirtualQuery(input.data(), &region, sizeof region) == 0 || region.Type != MEM_MAPPED)
    TerminateProcess(GetCurrentProcess(), 121);
  OsOutputFile file;
  if (!file.Create((folder + "/out").c_str()) || !file.Write("partial", 7)) TerminateProcess(GetCurrentProcess(), 122);
  const ULONG_PTR last = reinterpret_cast<ULONG_PTR>(input.data() + input.size() - 1);
  constexpr ULONG_PTR Read = 0, Write = 1;
  constexpr ULONG_PTR DeviceDataError = 0xC000009C;  // STATUS_DEVICE_DATA_ERROR
  if (kind == "unreadable page") {
    const ULONG_PTR fault[] = {Read, last, DeviceDataError};
    RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, fault);
  } else if (kind == "write to the input") {
    const ULONG_PTR fault[] = {Write, last};
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, fault);
  } else if (kind == "read outside the input") {
    const ULONG_PTR fault[] = {Read, 16};
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, fault);
  } else if (kind == "cut short") {
    if (!CutShortFromLinux(folder + "/in")) TerminateProcess(GetCurrentProcess(), 123);
    volatile uint8_t byte = input.data()[input.size() - 1];
    (void)byte;
  }
}

// A read of the mapped input that faults ends the run as a failed read does:
// exit code 255, the one error line, the old output kept and no temporary
// file. A fault that is not the input's passes on to the next handler.
TEST(WindowsMappedInput, AFaultInTheInputIsAReadingError) {
  struct Case {
    const char* kind;
    bool reported;
  };
  std::vector<Case> cases = {{"unreadable page", true}, {"write to the input", false}, {"read outside the input", false}};
  // Only under wine can another program cut a mapped file short.
  if (RunningUnderWine()) cases.push_back({"cut short", true});
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "in", Bytes(8 << 20, 'x'));
    WriteFile(dir / "out", OldOutput);
    ASSERT_TRUE(SetEnvironmentVariableW(FaultFolderVariable, Wide(dir.path()).c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(FaultKindVariable, Wide(c.kind).c_str()));
    const RunResult run = RunProgram(ThisProgram(), {"--gtest_also_run_disabled_tests",
                                                     "--gtest_filter=WindowsMappedInput.DISABLED_FaultWhileMapped"});
    SetEnvironmentVariableW(FaultFolderVariable, nullptr);
    SetEnvironmentVariableW(FaultKindVariable, nullptr);
    const std::string output = MaskTimes(run.output);
    const std::string line = "TT:TT:TT : Error while reading file!\n";
    if (c.reported) {
      EXPECT_EQ(run.exitCode, 255) << c.kind << "\n" << output;
      EXPECT_NE(output.find(line), std::string::npos) << c.kind << "\n" << output;
      EXPECT_EQ(output.find(line), output.rfind(line)) << c.kind;
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in", "out"})) << c.kind;
    } else {
      EXPECT_EQ(run.exitCode, PassedOn) << c.kind << "\n" << output;
      EXPECT_EQ(output.find(line), std::string::npos) << c.kind;
    }
    EXPECT_EQ(Text(ReadFile(dir / "out")), OldOutput) << c.kind;
  }
}

// ---- The program ---------------------------------------------------------------

TEST(WindowsCommandLine, NullStandardOutputRunsWithoutAWord) {
  ScratchDir dir;
  WriteFile(dir / "in", std::string("abracadabra"));
  RunResult run = RunBryllo({"in", "out"}, {.workingDirectory = dir.path(), .nullStdout = true});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadFile(dir / "out").size(), 88u);
}

// Targets that Windows will not let a file be renamed over, and the
// devices that are written in place: the same lines as any other failure
// or success, the old file as it was, and nothing left beside it.
TEST(WindowsCompressionRun, TargetsTable) {
  struct Case {
    const char* name;
    std::string output;
    bool readOnly;
    bool locked;
    std::string ending;  // the transcript's last line
  };
  const Case cases[] = {
      {"read-only file", "out", true, false, "TT:TT:TT : Error while creating file!\n"},
      {"file held open by another program", "out", false, true, "TT:TT:TT : Error while writing file!\n"},
      {"NUL", "NUL", false, false, "TT:TT:TT : Compression Ratio: 800 %\n"},
      {"NUL in the device namespace", "\\\\.\\NUL", false, false, "TT:TT:TT : Compression Ratio: 800 %\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "in", std::string("abracadabra"));
    const bool oldFile = c.readOnly || c.locked;
    if (oldFile) WriteFile(dir / c.output, OldOutput);
    if (c.readOnly) {
      ASSERT_TRUE(SetFileAttributesW(Wide(dir / c.output).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    const std::vector<std::string> before = dir.Names();
    RunResult run;
    {
      Locked lock(dir / c.output);
      if (c.locked) {
        ASSERT_TRUE(lock.held()) << c.name;
      }
      run = RunBryllo({"in", c.output}, {.workingDirectory = dir.path()});
    }
    const std::string transcript = Transcript(run);
    EXPECT_EQ(run.exitCode, 255) << c.name;
    EXPECT_EQ(transcript.substr(0, CompressProgress.size()), CompressProgress) << c.name;
    ASSERT_GE(transcript.size(), c.ending.size()) << c.name;
    EXPECT_EQ(transcript.substr(transcript.size() - c.ending.size()), c.ending) << c.name;
    EXPECT_EQ(dir.Names(), before) << c.name;
    if (oldFile) {
      EXPECT_EQ(Text(ReadFile(dir / c.output)), OldOutput) << c.name;
    }
  }
}

// Windows refuses to replace a file while a view of it is mapped: a large
// input that is compressed into its own name is given back before the
// saving stage, so its container replaces it.
TEST(WindowsCompressionRun, AMappedInputIsReplacedByItsOwnContainer) {
  Bytes input(3 << 20);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>((i * i) >> 13);
  ScratchDir dir;
  WriteFile(dir / "data", input);
  const RunResult run = RunBryllo({"data", "data"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.output.find("Done."), std::string::npos) << run.output;
  EXPECT_TRUE(ReadFile(dir / "data") == CompressInMemory(input));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"data"});
}

// ---- Ctrl-C --------------------------------------------------------------------

namespace {

// A console of this test's own, shared with the children it starts and no
// other process, so that its Ctrl-C reaches them alone; this process lets
// the event pass.
class OwnConsole {
 public:
  OwnConsole() {
    FreeConsole();
    ready_ = AllocConsole() && SetConsoleCtrlHandler(Survive, TRUE);
  }
  ~OwnConsole() {
    SetConsoleCtrlHandler(Survive, FALSE);
    FreeConsole();
  }
  bool ready() const { return ready_; }

 private:
  static BOOL WINAPI Survive(DWORD) { return TRUE; }
  bool ready_;
};

const wchar_t* const HoldVariable = L"BRYLLO_TEST_HOLD_OUTPUT";

}  // namespace

// Not a test of its own: the child of the next test. It holds an output
// under construction, temporary file written, and waits for Ctrl-C. Should
// that not end it, it ends itself after a minute without cleaning up, so
// the temporary file stays and the test fails.
TEST(WindowsInterruption, DISABLED_HoldAnUnfinishedOutput) {
  wchar_t name[32768];
  const DWORD length = GetEnvironmentVariableW(HoldVariable, name, 32768);
  ASSERT_GT(length, 0u);
  OsOutputFile file;
  ASSERT_TRUE(file.Create(NameOf(std::filesystem::path(std::wstring(name, length))).c_str()));
  ASSERT_TRUE(file.Write("partial", 7));
  printf("holding\n");
  fflush(stdout);
  Sleep(60000);
  TerminateProcess(GetCurrentProcess(), 3);
}

TEST(WindowsInterruption, CtrlCRemovesTheTemporaryFile) {
  OwnConsole console;
  ASSERT_TRUE(console.ready());
  ScratchDir dir;
  WriteFile(dir / "out", OldOutput);
  ASSERT_TRUE(SetEnvironmentVariableW(HoldVariable, Wide(dir / "out").c_str()));
  RunningProgram holder(ThisProgram(), {"--gtest_also_run_disabled_tests",
                                        "--gtest_filter=WindowsInterruption.DISABLED_HoldAnUnfinishedOutput"});
  const bool holding = holder.ReadUntil("holding");
  const size_t namesWhileHolding = dir.Names().size();
  const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const RunResult run = holder.Finish();
  SetEnvironmentVariableW(HoldVariable, nullptr);
  ASSERT_TRUE(holding) << run.output;
  EXPECT_EQ(namesWhileHolding, 2u);  // the old file and the temporary one
  ASSERT_TRUE(sent);
  EXPECT_NE(run.exitCode, 3) << "not interrupted";
  EXPECT_EQ(run.output.find("[       OK ]"), std::string::npos) << run.output;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
  EXPECT_EQ(Text(ReadFile(dir / "out")), OldOutput);
}

// The same for the whole program, sent while the run is saving: the run
// ends, or had just finished; either way the old output or the complete new
// one stands under the name, and no temporary file beside it.
TEST(WindowsInterruption, CtrlCWhileSavingLeavesTheOldOutputAlone) {
  OwnConsole console;
  ASSERT_TRUE(console.ready());
  std::mt19937 random(99);
  std::geometric_distribution<int> value(0.2);
  Bytes input(24 << 20);
  for (uint8_t& b : input) b = static_cast<uint8_t>(value(random));
  ScratchDir dir;
  WriteFile(dir / "in", input);
  WriteFile(dir / "out", OldOutput);

  RunningProgram program(BRYLLO_BINARY, {"in", "out"}, {.workingDirectory = dir.path()});
  const bool saving = program.ReadUntil("Saving to file...");
  const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const RunResult run = program.Finish();

  ASSERT_TRUE(saving) << run.output;
  ASSERT_TRUE(sent);
  // The saving stage is short (the container is in the file already), so
  // the event may come after the rename and before "Done.".
  const Bytes out = ReadFile(dir / "out");
  if (run.output.find("Done.") == std::string::npos) {
    EXPECT_NE(run.exitCode, 255);
    EXPECT_TRUE(Text(out) == OldOutput || out == CompressInMemory(input));
  } else {
    EXPECT_TRUE(out == CompressInMemory(input));
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in", "out"}));
}
