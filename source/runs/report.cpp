// How a run reports a failed stage. The texts are the library's, one per
// status; only where and how they are printed is decided here.
#include "console/console.h"
#include "runs/runs.h"

void ReportFailure(bryllo::Status status) {
  // The allocation error is a plain message with no line break of its own.
  if (status == bryllo::Status::NoMemory) {
    PrintMessage("%s", bryllo::StatusText(status));
    return;
  }
  PrintTimedMessage("%s\n", bryllo::StatusText(status));
}
