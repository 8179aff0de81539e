// How a run reports its outcome: the program's own console line for each
// status, and where and how it is printed. The lines are fixed texts of the
// program, unlike the library's descriptions (bryllo::StatusText).
#include "console/console.h"
#include "platform/platform.h"
#include "runs/runs.h"

const char* ConsoleText(bryllo::Status status) {
  using bryllo::Status;
  switch (status) {
    case Status::Ok: return "Done.";
    case Status::SignatureIncorrect: return "ERROR: Signature incorrect!";
    case Status::HeaderIncomplete: return "ERROR: Header incomplete!";
    case Status::TooManyNodes: return "ERROR: Too many tree nodes!";
    case Status::EntriesIncomplete: return "ERROR: Tree entries incomplete!";
    case Status::TreeMissing: return "ERROR: Tree missing!";
    case Status::NodeIdOutOfRange: return "ERROR: Node id out of range!";
    case Status::NodeIdRepeated: return "ERROR: Node id repeated!";
    case Status::UnknownChildNode: return "ERROR: Unknown child node!";
    case Status::TreeMalformed: return "ERROR: Tree malformed!";
    case Status::DataIncomplete: return "ERROR: Compressed data incomplete!";
    case Status::InputTooLarge: return "Error: File is too large (4 GiB or more)!";
    case Status::NoMemory: return "Error: Could not allocate memory! Aborting...";
    case Status::PlanMismatch: return "Error: The buffers do not match the plan!";
    case Status::OpenFailed: return "Error while opening file!";
    case Status::ReadFailed: return "Error while reading file!";
    case Status::CreateFailed: return "Error while creating file!";
    case Status::WriteFailed: return "Error while writing file!";
    // The console runs neither ask for a check nor read past the first
    // container, so these three have lines only for completeness.
    case Status::ChecksumMismatch: return "ERROR: Checksum mismatch!";
    case Status::TrailingGarbage: return "ERROR: Trailing garbage!";
    case Status::OutputTooSmall: return "Error: The output buffer is too small!";
  }
  return "Error: Unknown status!";
}

bryllo::Status ReportFailure(bryllo::Status status) {
  // The allocation error is a plain message with no line break of its own.
  if (status == bryllo::Status::NoMemory) {
    PrintMessage("%s", ConsoleText(status));
    return status;
  }
  PrintTimedMessage("%s\n", ConsoleText(status));
  return status;
}

namespace {
// Runs in the signal handler on the faulting thread, while the others may
// be anywhere in their work: one line, written with calls that are safe
// there, and the process ends after it.
void ReportMappedFault(bool output) {
  PrintTimedLineInSignal(ConsoleText(output ? bryllo::Status::WriteFailed : bryllo::Status::ReadFailed));
}
}  // namespace

void ReportMappedFaults() { OsOnMappedFault(ReportMappedFault, ExitAfterRun); }
