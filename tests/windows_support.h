// What the Windows tests share: wide names, a whole file written through the
// platform's output, a run's transcript without its banner and times, and a
// file held open as an editor or a virus scanner holds it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "cli_support.h"
#include "platform/platform.h"
#include "process.h"

namespace testing_support {

inline std::wstring Wide(const std::string& name) { return PathOf(name).wstring(); }

inline bool WriteWhole(const std::string& name, const std::string& content) {
  OsOutputFile file;
  return file.Create(name.c_str()) && file.Write(content.data(), content.size()) && file.Commit();
}

inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::string Transcript(const RunResult& run) { return MaskTimes(AfterBanner(run.output)); }

inline const std::string OldOutput = "the old output, which must survive\n";

inline const std::string CompressProgress = "-> Compression Mode...\n" + CompressStages;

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

}  // namespace testing_support
