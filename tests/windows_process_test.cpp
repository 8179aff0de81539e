// What only Windows has, seen in a program of its own: faults in a mapped
// input, a null standard output handle, a compression run over its own
// mapped input, and Ctrl-C in the console while the output is being saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli_support.h"
#include "console/console.h"
#include "memory_codec.h"
#include "platform/platform.h"
#include "process.h"
#include "runs/runs.h"
#include "windows_support.h"

using namespace testing_support;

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
