// Process running for the tests: fork and exec on POSIX, CreateProcessW on
// Windows, each with the child's standard output and error in one pipe.
#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_support {

// Starts a child program with its output going into a pipe, gathers the text and collects the exit
// code, once for Windows and once for POSIX. The constructor leaves the child in process_ and the
// pipe's read end in output_; ReadUntil and Finish both append to result_.output, so text met by
// the first is still in what the second returns. Finish sets each of the two to -1 once it is
// released, so the destructor can call it again after a test did, with nothing left to read or
// wait for. StandardOutputToFile is separate: it swaps this process's own standard output and puts
// it back.
RunningProgram::~RunningProgram() { Finish(); }

#ifdef _WIN32

namespace {
// Converts in two calls, the first only measuring. Empty text returns early because
// MultiByteToWideChar treats a length of 0 as an error.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// One word of a command line as CommandLineToArgvW and the C runtime read
// it back: quoted when it is empty or holds a blank or a quote, with the
// backslashes before a quote (and before the closing quote) doubled.
std::wstring Quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows, so the run is held back until the next
    // character is known. The word a\"b has one before its quote: 1 * 2 + 1 = 3 are written, then
    // the quote, giving "a\\\"b".
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

[[noreturn]] void Fail() { std::abort(); }
}  // namespace

RunningProgram::RunningProgram(const std::string& binary, const std::vector<std::string>& words,
                               const RunOptions& options) {
  // The program's own name as Windows names it: absolute, so that the
  // working directory given to the child cannot change which file runs.
  const std::wstring program = std::filesystem::absolute(std::filesystem::path(Wide(binary))).wstring();
  std::wstring line = Quoted(program);
  for (const std::string& word : words) line += L" " + Quoted(Wide(word));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) Fail();
  // Only the child's ends may be inherited. A child holding the read end too would keep its own
  // pipe from ever breaking.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE brokenPipe = nullptr;
  if (options.brokenPipeStdout) {
    HANDLE gone = nullptr;
    if (!CreatePipe(&gone, &brokenPipe, &inheritable, 0)) Fail();
    // Closed before the child starts, so that its first write already finds no reader.
    CloseHandle(gone);
  }
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                             nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdError = writeEnd;
  // When several options are set, the first in this order wins. Standard error stays on the pipe
  // in every case.
  startup.hStdOutput = options.closeStdout      ? INVALID_HANDLE_VALUE
                       : options.nullStdout     ? nullptr
                       : options.brokenPipeStdout ? brokenPipe
                                                  : writeEnd;
  const std::wstring folder = Wide(options.workingDirectory);
  // CreateProcessW may write into the command line, so it gets a terminated copy of its own.
  std::vector<wchar_t> mutableLine(line.begin(), line.end());
  mutableLine.push_back(L'\0');
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(program.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &child)) {
    Fail();
  }
  CloseHandle(child.hThread);
  // While this process held a write end, reading would never reach the end of the output, even
  // after the child had gone.
  CloseHandle(writeEnd);
  if (brokenPipe != nullptr) CloseHandle(brokenPipe);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);

  process_ = reinterpret_cast<intptr_t>(child.hProcess);
  output_ = reinterpret_cast<intptr_t>(readEnd);
}

bool RunningProgram::ReadUntil(const std::string& text) {
  char buffer[4096];
  DWORD got = 0;
  // Searches all the output so far, not just the last piece: text split between two reads is
  // found, and text read earlier returns true without reading.
  while (result_.output.find(text) == std::string::npos) {
    if (output_ == -1 || !ReadFile(reinterpret_cast<HANDLE>(output_), buffer, sizeof buffer, &got, nullptr) || got == 0)
      return false;
    result_.output.append(buffer, got);
  }
  return true;
}

RunResult RunningProgram::Finish() {
  // Reading comes before waiting: a child blocked on a full pipe would never end.
  if (output_ != -1) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(reinterpret_cast<HANDLE>(output_), buffer, sizeof buffer, &got, nullptr) && got > 0)
      result_.output.append(buffer, got);
    CloseHandle(reinterpret_cast<HANDLE>(output_));
    output_ = -1;
  }
  if (process_ != -1) {
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    process_ = -1;
    // An exit code of -1 arrives as 0xFFFFFFFF and becomes 255, as it does on POSIX.
    result_.exitCode = static_cast<int>(code & 0xFF);
  }
  return result_;
}

StandardOutputToFile::StandardOutputToFile(const std::string& path) {
  fflush(stdout);
  saved_ = reinterpret_cast<intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE));
  // The sharing flags let the file be read, or even deleted, while the redirection lasts.
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail();
  file_ = reinterpret_cast<intptr_t>(file);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
}

StandardOutputToFile::~StandardOutputToFile() {
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(saved_));
  CloseHandle(reinterpret_cast<HANDLE>(file_));
}

bool RunningUnderWine() {
  // Wine's own ntdll exports this function; that of Windows does not.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#else  // POSIX

RunningProgram::RunningProgram(const std::string& binary, const std::vector<std::string>& words,
                               const RunOptions& options) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::abort();
  int brokenPipe[2] = {-1, -1};
  if (options.brokenPipeStdout) {
    if (pipe(brokenPipe) != 0) std::abort();
    close(brokenPipe[0]);
  }
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    // Comes before execv, so a relative binary path is resolved from the new folder. A failure
    // shows up as exit code 120. _exit leaves out the exit handlers and the stdio buffers copied
    // from the parent.
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(120);
    dup2(pipeEnds[1], 2);
    if (options.closeStdout) {
      close(1);
    } else if (options.brokenPipeStdout) {
      dup2(brokenPipe[1], 1);
      close(brokenPipe[1]);
    } else {
      dup2(pipeEnds[1], 1);
    }
    close(pipeEnds[1]);
    if (options.fileSizeLimit != 0) {
      // The limit survives execv. A write beyond it raises SIGXFSZ, which by default ends the
      // program and is reported as 128 + that signal.
      struct rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The pointers lead into the caller's strings, which the forked copy still holds; execv needs
    // the closing null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv failed; the test sees exit code 121.
    _exit(121);
  }
  // The parent must drop its write end, or read would never return 0.
  close(pipeEnds[1]);
  if (brokenPipe[1] >= 0) close(brokenPipe[1]);
  process_ = child;
  output_ = pipeEnds[0];
}

bool RunningProgram::ReadUntil(const std::string& text) {
  char buffer[4096];
  while (result_.output.find(text) == std::string::npos) {
    // After Finish there is no pipe, which counts as the end of the output; so does a failed read.
    const ssize_t got = output_ == -1 ? 0 : read(static_cast<int>(output_), buffer, sizeof buffer);
    if (got <= 0) return false;
    result_.output.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

RunResult RunningProgram::Finish() {
  if (output_ != -1) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(static_cast<int>(output_), buffer, sizeof buffer)) > 0)
      result_.output.append(buffer, static_cast<size_t>(got));
    close(static_cast<int>(output_));
    output_ = -1;
  }
  if (process_ != -1) {
    int status = 0;
    waitpid(static_cast<pid_t>(process_), &status, 0);
    process_ = -1;
    // A child killed by signal 9 gives 137.
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return result_;
}

StandardOutputToFile::StandardOutputToFile(const std::string& path) {
  // Text still buffered belongs to the old output and must leave before descriptor 1 changes.
  fflush(stdout);
  saved_ = dup(1);
  file_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (saved_ < 0 || file_ < 0) std::abort();
  dup2(static_cast<int>(file_), 1);
}

StandardOutputToFile::~StandardOutputToFile() {
  // Putting the saved descriptor back also closes the file's copy at 1; the two kept descriptors
  // are then closed on their own.
  dup2(static_cast<int>(saved_), 1);
  close(static_cast<int>(saved_));
  close(static_cast<int>(file_));
}

bool RunningUnderWine() { return false; }

#endif

}  // namespace testing_support
