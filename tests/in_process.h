// Runs a compression or restore run inside the test process, with standard
// output sent to a file, so that the platform layer's fault injection can
// reach it: a failing open, a short read, an allocation, a full disk.
#pragma once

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

// PreferPages: an output takes its pages where it would take pieces; with
// NoMapping as well (no pages, no mapped input) the input is read, and the
// result is made in memory and written at the end.
constexpr InjectedFault PreferPages = {OsFault::PreferPages, 1, 100};
constexpr InjectedFault NoMapping = {OsFault::Map, 1, 100};

using RunFunction = bryllo::Status (*)(const char* inputName, const char* outputName);

// Runs `run` on the two names with the faults injected, and returns what it
// printed with its times masked; the status it returned goes to `status`
// when that is given. The console text goes to `consoleFile`.
inline std::string RunHere(RunFunction run, const std::string& inputName, const std::string& outputName,
                           const std::string& consoleFile, const std::vector<InjectedFault>& faults = {},
                           bryllo::Status* status = nullptr) {
  {
    // The console takes the standard output as it is when initialised: here
    // the file, and after the run the test's own again.
    StandardOutputToFile capture(consoleFile);
    if (InitConsole() != 1) return "no console";
    for (const InjectedFault& f : faults) OsInjectFault(f.fault, f.count, f.times);
    const bryllo::Status returned = run(inputName.c_str(), outputName.c_str());
    if (status != nullptr) *status = returned;
    OsClearFaults();
  }
  InitConsole();
  const Bytes text = ReadFile(consoleFile);
  return MaskTimes(std::string(text.begin(), text.end()));
}

}  // namespace testing_support
