// How a run reports a failed stage. The texts are the library's, one per
// status; only where and how they are printed is decided here.
#include "console/console.h"
#include "platform/platform.h"
#include "runs/runs.h"

bryllo::Status ReportFailure(bryllo::Status status) {
  // The allocation error is a plain message with no line break of its own.
  if (status == bryllo::Status::NoMemory) {
    PrintMessage("%s", bryllo::StatusText(status));
    return status;
  }
  PrintTimedMessage("%s\n", bryllo::StatusText(status));
  return status;
}

namespace {
// Runs in the signal handler on the faulting thread, while the others may
// be anywhere in their work: one line, written with calls that are safe
// there, and the process ends after it.
void ReportMappedFault(bool output) {
  PrintTimedLineInSignal(bryllo::StatusText(output ? bryllo::Status::WriteFailed : bryllo::Status::ReadFailed));
}
}  // namespace

void ReportMappedFaults() { OsOnMappedFault(ReportMappedFault, ExitAfterRun); }
