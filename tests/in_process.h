// Runs a compression or restore run inside the test process, with standard
// output sent to a file, so that the platform layer's fault injection can
// reach it: a failing open, a short read, an allocation, a full disk.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>
#include <string>

#include "cli_support.h"
#include "console/console.h"
#include "platform/platform.h"
#include "runs/runs.h"

namespace testing_support {

struct InjectedFault {
  OsFault fault;
  unsigned count;      // the count-th operation of the kind fails
  unsigned times = 1;  // and so many from it on
};

using RunFunction = void (*)(const char* inputName, const char* outputName);

// Runs `run` on the two names with the faults injected, and returns what it
// printed with its times masked. The console text goes to `consoleFile`.
inline std::string RunHere(RunFunction run, const std::string& inputName, const std::string& outputName,
                           const std::string& consoleFile, const std::vector<InjectedFault>& faults = {}) {
  if (InitConsole() != 1) return "no console";
  fflush(stdout);
  const int saved = dup(1);
  const int capture = open(consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(capture, 1);
  for (const InjectedFault& f : faults) OsInjectFault(f.fault, f.count, f.times);
  run(inputName.c_str(), outputName.c_str());
  OsClearFaults();
  dup2(saved, 1);
  close(saved);
  close(capture);
  const Bytes text = ReadFile(consoleFile);
  return MaskTimes(std::string(text.begin(), text.end()));
}

}  // namespace testing_support
