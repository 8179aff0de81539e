// The script front end: gzip's and zstd's command line over the runs of
// `bryllo`. Each file is handled alone and a failure skips only that file;
// the exit status is 0 when every file succeeded and 1 otherwise. Every
// message goes to standard error and names the file it is about; standard
// output carries data, the list and the help alone, and a write to it that
// fails is a failure too. A reader of standard output that goes away ends
// the program as it ends gzip and zstd: by SIGPIPE, with nothing said.
//
// Where gzip and zstd differ, this follows zstd: inputs are kept unless
// --rm, standard input goes to standard output, `-o` names one output, and
// a warning is no status of its own (gzip's 2): a file that was not done is
// a failure.
//
// This file holds main and the loop over the files; bry.h says what the
// other files of the front end hold.
#include <cinttypes>
#include <cstring>

#include "frontend/bry.h"
#include "platform/platform.h"

namespace bry {

namespace {

// An access fault in a mapped input or output ends the process from the
// signal handler: one line with calls that are safe there.
void ReportMappedFault(bool output) {
  const char* text = output ? "bry: write error in a mapped output; nothing was replaced\n"
                            : "bry: an input changed size while it was read\n";
  OsConsoleWrite(errorOutput, text, strlen(text));
}

int Bry(int argc, char** argv) {
  errorOutput = OsStandardError();
  // Also ignores SIGPIPE, so a reader that goes away is a failed write,
  // which ends the program only once its output file is discarded.
  OsStandardOutput();
  Settings settings;
  ModeFromName(argv[0], &settings);
  switch (Parse(argc, argv, &settings)) {
    case Parsed::Run: break;
    case Parsed::Exit: return ExitOk;
    case Parsed::Fail: return ExitFailed;
  }
  OsOnMappedFault(ReportMappedFault, ExitFailed);
  Context context{settings, {}};
  context.progress.enabled = settings.verbosity > 0 && OsTerminalCanRedraw(errorOutput);

  bool allDone = true;
  if (settings.mode == Mode::List) {
    uint64_t totals[2] = {0, 0};
    for (const char* file : settings.files) {
      allDone = List(context, file, totals) && allDone;
      if (standardOutputFailed) return ExitFailed;
    }
    if (settings.files.size() > 1 && context.listHeaded &&
        !Print(Format("%12" PRIu64 " %12" PRIu64 " %8s  %-5s  (total)\n", totals[0], totals[1],
                      Percent(totals[0], totals[1]).c_str(), "")))
      return ExitFailed;
    return allDone ? ExitOk : ExitFailed;
  }
  for (const char* file : settings.files) allDone = Handle(context, file) && allDone;
  return allDone ? ExitOk : ExitFailed;
}

}  // namespace

}  // namespace bry

int main(int argc, char** argv) { return OsRunProgram(argc, argv, bry::Bry); }
