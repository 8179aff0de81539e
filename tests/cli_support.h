// Support for tests that run the real binary in a scratch folder and for
// tests that look at files: scratch folders, file contents, a child process
// with captured output, and the console text with its times masked. Names
// are UTF-8 strings on every system, as the program takes them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bryllo/bryllo.h"
#include "process.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// A UTF-8 name as a path, and back: on Windows a path is UTF-16, and the
// narrow conversions of std::filesystem would use the ANSI code page.
inline std::filesystem::path PathOf(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}
inline std::string NameOf(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    for (int attempt = 0; path_.empty(); ++attempt) {
      if (attempt == 100) std::abort();
      const std::filesystem::path candidate = temporary / ("bryllo-test-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = NameOf(candidate);
    }
  }
  ~ScratchDir() {
    std::error_code ignored;
    // Restore write bits a test may have taken away (on Windows: the
    // read-only attribute) before removing.
    for (auto& entry : std::filesystem::recursive_directory_iterator(PathOf(path_), ignored))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(PathOf(path_), ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names in the folder, sorted; shows leftover temporary files.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(PathOf(path_))) names.push_back(NameOf(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What bry writes of `text` by default: its container and the check record
// after it; with `check` false, the container alone, as bryllo writes it.
inline std::string BryMember(const std::string& text, bool check = true) {
  Bytes container;
  bryllo::Options options;
  options.check = check;
  if (bryllo::Compress(ToBytes(text), container, options) != bryllo::Status::Ok) return "(no container)";
  return std::string(container.begin(), container.end());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteFile(const std::string& path, const std::string& text) { WriteFile(path, ToBytes(text)); }

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether anything stands under the name; a symbolic link counts, even one
// whose target is missing.
inline bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(PathOf(path), error));
}

inline void MakeFolder(const std::string& path) { std::filesystem::create_directory(PathOf(path)); }

// Sets the file's size, filling with zero bytes (sparse where the file
// system allows); false on failure.
inline bool SetFileSize(const std::string& path, uint64_t size) {
  std::error_code error;
  std::filesystem::resize_file(PathOf(path), size, error);
  return !error;
}

// Runs the program under test with the given words after its name.
inline RunResult RunBryllo(const std::vector<std::string>& words, const RunOptions& options = {},
                           const char* binary = BRYLLO_BINARY) {
  return RunProgram(binary, words, options);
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

// The timed lines of a compression up to its making of the container and up
// to its saving stage, and of a restore up to its saving stage, times masked.
inline const std::string CompressMaking =
    "TT:TT:TT : File opened. \n"
    "TT:TT:TT : Initialization...\n"
    "TT:TT:TT : Sorting...\n"
    "TT:TT:TT : Building tree...\n"
    "TT:TT:TT : Preprocessing...\n"
    "TT:TT:TT : Compressing...\n";
inline const std::string CompressStages = CompressMaking + "TT:TT:TT : Saving to file...\n";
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
