// Support for tests that run the real binary in a scratch folder and for
// tests that look at files: scratch folders, file contents, a child process
// with captured output, and the console text with its times masked.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bryllo-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) std::abort();
    path_ = name.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    // Restore write bits a test may have taken away before removing.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names in the folder, sorted; shows leftover temporary files.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteFile(const std::string& path, const std::string& text) { WriteFile(path, ToBytes(text)); }

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

struct RunOptions {
  bool closeStdout = false;        // start the child with descriptor 1 closed
  bool brokenPipeStdout = false;   // descriptor 1 a pipe whose reader has gone
  uint64_t fileSizeLimit = 0;      // RLIMIT_FSIZE in bytes; 0 = none
  std::string workingDirectory;    // "" = the test's own
};

struct RunResult {
  int exitCode = -1;  // the process's exit status (255 for -1), or 128 + signal
  std::string output; // everything written to descriptors 1 and 2
};

// Runs the program with the given words after its name and waits for it.
inline RunResult RunBryllo(const std::vector<std::string>& words, const RunOptions& options = {},
                           const char* binary = BRYLLO_BINARY) {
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
      struct rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary));
    for (auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(121);
  }
  close(pipeEnds[1]);
  if (brokenPipe[1] >= 0) close(brokenPipe[1]);
  RunResult result;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(got));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The console text with every "hh:mm:ss : " time prefix replaced by
// "TT:TT:TT : ", so whole transcripts can be compared.
inline bool IsTimePrefix(const std::string& text, size_t at) {
  if (at + 11 > text.size()) return false;
  auto digit = [&](size_t i, char highest) { return text[at + i] >= '0' && text[at + i] <= highest; };
  bool hour = digit(0, '2') && digit(1, '9') && (text[at] < '2' || text[at + 1] <= '3');
  return hour && text[at + 2] == ':' && digit(3, '5') && digit(4, '9') && text[at + 5] == ':' &&
         digit(6, '6') && digit(7, '9') && text.compare(at + 8, 3, " : ") == 0;
}

inline std::string MaskTimes(std::string output) {
  size_t at = 0;
  while (at < output.size()) {
    if (IsTimePrefix(output, at)) output.replace(at, 8, "TT:TT:TT");
    size_t end = output.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return output;
}

// The timed lines of a compression and of a restore up to their saving
// stage, times masked.
inline const std::string CompressStages =
    "TT:TT:TT : File opened. \n"
    "TT:TT:TT : Initialization...\n"
    "TT:TT:TT : Sorting...\n"
    "TT:TT:TT : Building tree...\n"
    "TT:TT:TT : Preprocessing...\n"
    "TT:TT:TT : Compressing...\n"
    "TT:TT:TT : Saving to file...\n";
inline const std::string RestoreStages =
    "TT:TT:TT : File opened. \n"
    "TT:TT:TT : Loading data...\n"
    "TT:TT:TT : Decompressing...\n"
    "TT:TT:TT : Saving file...\n";

// The lines after the banner (which ends with the dashes and a blank line).
inline std::string AfterBanner(const std::string& output) {
  static const std::string end = "---------------------------------------------------\n\n";
  size_t at = output.find(end);
  return at == std::string::npos ? output : output.substr(at + end.size());
}

}  // namespace testing_support
