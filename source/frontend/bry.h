// What the files of bry's front end share: the settings that the command
// line yields, the messages and the checked writes to standard error and
// output, and the work on one file or one list line. Internal to bry; every
// name is in namespace bry, out of the way of the library and the layers.
#ifndef BRYLLO_FRONTEND_BRY_H_
#define BRYLLO_FRONTEND_BRY_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "console/console.h"
#include "library/statuses.h"
#include "platform/platform.h"
#include "runs/script_runs.h"

namespace bry {

using bryllo::Status;

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;

// ---- Messages (bry_messages.cpp) ---------------------------------------------------

// Standard error, once main has opened it; OsNoHandle before.
extern OsHandle errorOutput;
// Set by the first failed write to standard output, which is said once.
extern bool standardOutputFailed;

void Write(OsHandle handle, const std::string& text);
bool Print(const std::string& text);
std::string Format(const char* format, ...) BRYLLO_PRINTF_FORMAT(1, 2);
const char* Describe(Status status);
const char* Shown(const char* name, bool output);
bool Fail(const char* name, const std::string& text);
bool FailWith(const char* name, Status status, const char* reason);
bool FailWith(const char* name, const JobOutcome& outcome);
std::string Percent(uint64_t part, uint64_t whole);

// ---- The command line (bry_options.cpp) -------------------------------------------

enum class Mode { Compress, Restore, Test, List };

struct Settings {
  Mode mode = Mode::Compress;
  bool toStdout = false;
  const char* output = nullptr;  // -o
  bool removeInput = false;      // --rm
  bool force = false;
  bool check = true;  // off with --no-check
  int verbosity = 1;  // 0 with -q, 2 with -v
  unsigned threads = 0;
  uint64_t blockSize = 0;  // --block-size; 0: the default rules
  std::vector<const char*> files;
};

enum class Parsed { Run, Exit, Fail };

void ModeFromName(const char* argv0, Settings* settings);
Parsed Parse(int argc, char** argv, Settings* s);

// ---- Progress (bry_file.cpp) ------------------------------------------------------
//
// One line on standard error, drawn again in place, once a file has taken
// more than ProgressDelay: only on a terminal that can redraw, never with
// -q. Updates arrive from stage boundaries and completed pieces, on any
// thread; one that finds another drawing skips its turn, so no worker waits.

constexpr uint32_t ProgressDelay = 500;
constexpr uint32_t ProgressInterval = 100;

struct Progress {
  bool enabled = false;
  const char* name = nullptr;
  uint32_t start = 0;
  uint32_t last = 0;
  bool drawn = false;
  std::mutex drawing;
};

struct Context {
  const Settings& settings;
  Progress progress;
  bool listHeaded = false;  // the list's header is out
};

// ---- One file (bry_file.cpp) and one list line (bry_list.cpp) ---------------------

bool Handle(Context& context, const char* file);
bool List(Context& context, const char* file, uint64_t* totals);

}  // namespace bry

#endif  // BRYLLO_FRONTEND_BRY_H_
