// Running the real program from a test, on Linux and on Windows alike: the
// words go to it as UTF-8 (as UTF-16 on Windows), its standard output and
// standard error come back as one text, and its exit status as a number
// that is the same on both systems. Also the redirection of this process's
// own standard output to a file, for the runs made in-process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct RunOptions {
  bool closeStdout = false;       // no standard output: descriptor 1 closed (on
                                  // Windows INVALID_HANDLE_VALUE)
  bool brokenPipeStdout = false;  // standard output a pipe whose reader has gone
  uint64_t fileSizeLimit = 0;     // RLIMIT_FSIZE in bytes; 0 = none (POSIX only)
  std::string workingDirectory;   // "" = the test's own
  bool nullStdout = false;        // Windows: standard output a null handle
};

struct RunResult {
  int exitCode = -1;   // the low 8 bits of the exit status (255 for -1), or
                       // 128 + signal on POSIX
  std::string output;  // everything written to standard output and error
};

// A program started with its output in a pipe, for tests that act while it
// runs. The destructor finishes it if the test has not.
class RunningProgram {
 public:
  RunningProgram(const std::string& binary, const std::vector<std::string>& words, const RunOptions& options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads the output until `text` has appeared (true) or it ends (false).
  bool ReadUntil(const std::string& text);
  // Reads the rest of the output and waits for the program to end.
  RunResult Finish();

 private:
  intptr_t process_ = -1;  // a pid on POSIX, a process handle on Windows
  intptr_t output_ = -1;   // the pipe's read end
  RunResult result_;
};

// Runs `binary` with the given words after its name and waits for it.
inline RunResult RunProgram(const std::string& binary, const std::vector<std::string>& words,
                            const RunOptions& options = {}) {
  return RunningProgram(binary, words, options).Finish();
}

// While it exists, this process's standard output (descriptor 1, and on
// Windows the standard output handle) writes to the named file, which it
// creates or empties.
class StandardOutputToFile {
 public:
  explicit StandardOutputToFile(const std::string& path);
  ~StandardOutputToFile();
  StandardOutputToFile(const StandardOutputToFile&) = delete;
  StandardOutputToFile& operator=(const StandardOutputToFile&) = delete;

 private:
  intptr_t saved_;
  intptr_t file_;
};

// True when the tests run under wine, whose handling of some handles is not
// that of Windows (it passes an invalid standard handle on as a null one).
bool RunningUnderWine();

}  // namespace testing_support
